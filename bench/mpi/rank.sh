#!/bin/sh
# SPDX-License-Identifier: MIT
# One client machine of the simulation: a mount namespace of its own, in
# which slowfs mirrors SOURCE at MOUNT (the same path in every namespace),
# and COMMAND runs there; its status is this script's. Once mounted, it
# appends to the file COUNTS when ("rank.sh: mounted at SECONDS s", of the
# system's clock); at the end slowfs appends its count of requests, when the
# first and the last began and how long its slots were held (its --count
# line).
#
#   rank.sh SLOWFS DELAY AT_ONCE SOURCE MOUNT COUNTS COMMAND...
exec unshare --mount --propagation private sh -c '
    slowfs=$1 delay=$2 at_once=$3 source=$4 mount=$5 counts=$6
    shift 6
    "$slowfs" -f --count --delay "$delay" --at-once "$at_once" "$source" "$mount" 2>>"$counts" &
    daemon=$!
    # Mounted once the mount table says so: a look at the mount point itself
    # would be a request.
    until awk -v mount="$mount" "\$5 == mount { found = 1 } END { exit !found }" /proc/self/mountinfo; do
        kill -0 "$daemon" 2>/dev/null || exit 125
        sleep 0.005
    done
    echo "rank.sh: mounted at $(date +%s.%6N) s" >>"$counts"
    status=0
    "$@" || status=$?
    umount "$mount"
    wait "$daemon"
    exit "$status"' rank.sh "$@"

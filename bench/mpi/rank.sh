#!/bin/sh
# SPDX-License-Identifier: MIT
# One client machine of the simulation: a mount namespace of its own, in
# which slowfs mirrors SOURCE at MOUNT (the same path in every namespace),
# and COMMAND runs there; its status is this script's. At the end slowfs
# appends to the file COUNTS its count of requests and when the first and
# the last began (its --count line).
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
    status=0
    "$@" || status=$?
    umount "$mount"
    wait "$daemon"
    exit "$status"' rank.sh "$@"

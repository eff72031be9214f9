#!/bin/sh
# SPDX-License-Identifier: MIT
# One client machine of the simulation: a mount namespace of its own, in
# which slowfs mirrors SOURCE at MOUNT (the same path in every namespace),
# and COMMAND runs there; its status is this script's.
#
#   rank.sh SLOWFS DELAY AT_ONCE SOURCE MOUNT COMMAND...
exec unshare --mount --propagation private sh -c '
    slowfs=$1 delay=$2 at_once=$3 source=$4 mount=$5
    shift 5
    "$slowfs" --delay "$delay" --at-once "$at_once" "$source" "$mount" || exit 125
    status=0
    "$@" || status=$?
    umount "$mount"
    exit "$status"' rank.sh "$@"

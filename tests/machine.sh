#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A simulated machine for what it runs: a mount namespace of its own, in
# which a block device of one file system image is mounted read-only at
# MOUNT, the same path on every machine. Each machine has its own device,
# so each numbers the file system's device its own way while its inodes
# stay the same, as the clients of a network file system do.
#
#   machine.sh MOUNT DEVICES COMMAND...
#
# DEVICES is one device, or several separated by colons: then the rank that
# mpirun gives the process (OMPI_COMM_WORLD_RANK) picks one, in turn.
set -eu
mount=$1
IFS=: read -ra devices <<<"$2"
shift 2
device=${devices[${OMPI_COMM_WORLD_RANK:-0} % ${#devices[@]}]}
exec unshare --mount --propagation private bash -c \
    'mount -o ro,noload "$1" "$2" || exit 125; shift 2; exec "$@"' machine.sh "$device" "$mount" "$@"

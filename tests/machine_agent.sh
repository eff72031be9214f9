#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What mpirun starts a process on another host with (its plm_rsh_agent, in
# place of ssh): each host of the host file named machineN is a simulated
# machine of its own (machine.sh) with the Nth device of MACHINE_DEVICES
# (colon-separated) mounted at MACHINE_MOUNT, and a directory for temporary
# files of its own, MACHINE_TMPDIR/HOST, as its own /tmp: Open MPI's daemon
# keeps its session there, and daemons of hosts that share one, all named
# after this machine, would make and remove the same session directories at
# once. mpirun gives the host and then the command, in words for a shell.
#
#   machine_agent.sh HOST COMMAND...
set -eu
host=$1
shift
number=${host#machine}
IFS=: read -ra devices <<<"$MACHINE_DEVICES"
device=${devices[number - 1]}
export TMPDIR=$MACHINE_TMPDIR/$host
mkdir -p "$TMPDIR"
exec "$(dirname "$0")/machine.sh" "$MACHINE_MOUNT" "$device" sh -c "$*"

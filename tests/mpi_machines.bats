#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# tuskel-mpi ($TUSKEL_MPI) with each rank on a simulated machine of its
# own (machine.sh): a mount namespace in which one ext4 image is mounted
# through a loop device of its own, at the same path everywhere. The
# machines see the same tree with the same inodes, under device numbers
# that differ, as the clients of a network file system do. The report must
# be that of tuskel ($TUSKEL) on one mount.

load helpers

setup_file() {
    [ "$(id -u)" = 0 ] || skip "needs root: every machine mounts an image in a mount namespace"
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    [ -z "$SANITIZED" ] || export ASAN_OPTIONS=detect_leaks=0
    export MACHINE=$SOURCE_DIR/tests/machine.sh
    FIXTURE=$(mktemp -d /tmp/tuskel-machines.XXXXXX)
    export FIXTURE
    # A tree of loops: 8 directories of 4 of 3, with links back up 1, 2 and
    # 3 levels from every one at the bottom, and a dangling link (a line of
    # the report) in every directory there and above; and a chain 300
    # directories deep, each level with 3 files, a dangling link and a link
    # back up 2 levels. A rank that takes a directory sees a loop through
    # the directories above it only by their identities.
    python3 - "$FIXTURE/tree" <<'MAKE'
import os, sys
root = sys.argv[1]
for a in range(8):
    for b in range(4):
        os.makedirs(f"{root}/loops/a{a}/b{b}")
        os.symlink("nowhere", f"{root}/loops/a{a}/b{b}/gone")
        for c in range(3):
            d = f"{root}/loops/a{a}/b{b}/c{c}"
            os.makedirs(d)
            for f in range(3):
                with open(f"{d}/f{f}", "w") as out:
                    out.write("x" * (f * 900))
            os.symlink("nowhere", f"{d}/gone")
            for up in (1, 2, 3):
                os.symlink("/".join([".."] * up), f"{d}/up{up}")
d = f"{root}/chain"
for level in range(300):
    d = f"{d}/d"
    os.makedirs(d)
    for f in range(3):
        with open(f"{d}/f{f}", "w") as out:
            out.write("y" * (f * 900))
    os.symlink("nowhere", f"{d}/gone")
    os.symlink("../..", f"{d}/up")
MAKE
    # Both images hash names with one seed: ext4 lists a directory in the
    # order of its names' hashes, so the other image lists every directory
    # as this one does, and a walk there gives the same report.
    local seed=6f5c1b2e-6c7a-4f0e-9d5a-2b7e9c1d0a11
    truncate -s 64M "$FIXTURE/image"
    mkfs.ext4 -q -F -E hash_seed=$seed -d "$FIXTURE/tree" "$FIXTURE/image"
    # The same tree, but for a hidden directory (which the walk skips) in
    # the loops and in each of theirs: the directories there have other
    # inodes (checked where it matters).
    cp -a "$FIXTURE/tree" "$FIXTURE/other"
    for d in "$FIXTURE"/other/loops "$FIXTURE"/other/loops/a*; do
        mkdir "$d/.hidden" && touch "$d"/.hidden/f{1..20}
    done
    truncate -s 64M "$FIXTURE/other-image"
    mkfs.ext4 -q -F -E hash_seed=$seed -d "$FIXTURE/other" "$FIXTURE/other-image"
    DEVICES=
    for i in 1 2 3; do
        DEVICES=$DEVICES${DEVICES:+:}$(losetup -f --show -r "$FIXTURE/image")
    done
    OTHER_DEVICE=$(losetup -f --show -r "$FIXTURE/other-image")
    export DEVICES OTHER_DEVICE
    mkdir "$FIXTURE/m"
}

teardown_file() {
    local device
    for device in ${DEVICES//:/ } $OTHER_DEVICE; do losetup -d "$device"; done
    [ -z "$FIXTURE" ] || rm -rf "$FIXTURE"
}

setup() {
    cd "$FIXTURE" || return 1
    rm -f out err expected expected_err
}

# tuskel on one machine: expected, expected_err and expected_status.
serial_walk() {
    expected_status=0
    "$MACHINE" m "${DEVICES%%:*}" "$TUSKEL" "$@" >expected 2>expected_err || expected_status=$?
}

# tuskel-mpi with the mpirun options before "--" and the paths after, each
# rank on a machine of DEVICES (unless ON_MACHINES is set, and empty), with
# TUSKEL_MPI_COUNTS=1: out, err (without the counts), counts, status.
mpi_walk() {
    local on_machines=("$MACHINE" m "$DEVICES")
    [ "${ON_MACHINES-x}" ] || on_machines=()
    local options=()
    while [ "$1" != -- ]; do options+=("$1") && shift; done
    shift
    status=0
    TUSKEL_MPI_COUNTS=1 timeout 300 "$MPIRUN" -q --oversubscribe "${options[@]}" \
        "${on_machines[@]}" "$TUSKEL_MPI" "$@" >out 2>all_err 3>&- || status=$?
    grep '^tuskel-mpi: rank ' all_err >counts || :
    grep -v '^tuskel-mpi: rank ' all_err >err || :
}

# The directories handed away in the last mpi_walk, from its counts.
handed_away() {
    sed -n 's/.*, handed \([0-9]*\) away,.*/\1/p' counts | awk '{ sum += $1 } END { print sum + 0 }'
}

same_as_serial() {
    same_bytes out expected
    same_bytes err expected_err
    [ "$status" -eq "$expected_status" ]
}

@test "every machine numbers the image's device its own way, with the same inodes" {
    "$MPIRUN" -q --oversubscribe -n 3 "$MACHINE" m "$DEVICES" stat -c '%d %i' m/loops >numbers
    cat numbers
    [ "$(cut -d' ' -f1 numbers | sort -u | wc -l)" -eq 3 ]
    [ "$(cut -d' ' -f2 numbers | sort -u | wc -l)" -eq 1 ]
}

@test "loops through hand-overs and a deep chain on machines of their own: tuskel's report, 2, 4 and 8 ranks" {
    local tree ranks
    for tree in loops chain; do
        serial_walk "m/$tree"
        [ "$expected_status" -eq 0 ]
        [ -s expected ]
        for TUSKEL_JOBS in "" 1; do
            export TUSKEL_JOBS
            for ranks in 2 4 8; do
                echo "$tree, $ranks ranks, TUSKEL_JOBS=$TUSKEL_JOBS"
                mpi_walk -n "$ranks" -- "m/$tree"
                cat err counts
                same_as_serial
                # Without the walk ahead a rank that asks always finds a
                # directory to take; with it, the walk ahead may have begun
                # every directory in reach before the first request comes.
                [ -n "$TUSKEL_JOBS" ] || continue
                [ "$(handed_away)" -gt 0 ]
            done
        done
    done
}

@test "a launch through a host file, each host a machine of its own started by an agent in place of ssh" {
    serial_walk m/loops m/chain
    printf 'machine%s slots=2\n' 1 2 3 >hosts
    # The ranks on other hosts talk over TCP, as between machines; each
    # rank is in its host's mount namespace. The hosts' daemons all run on
    # this one machine, where Open MPI's own sharing of what it knows of the
    # machine through shared memory (the hardware's layout at a fixed
    # address, PMIx's store) now and then crashes a daemon or says an error
    # under load: each daemon here keeps its own, as on machines of their
    # own, and its session directory too (machine_agent.sh).
    PMIX_MCA_gds=hash ON_MACHINES= MACHINE_DEVICES=$DEVICES MACHINE_MOUNT=$FIXTURE/m \
        MACHINE_TMPDIR=$FIXTURE/host-tmp mpi_walk -n 6 \
        --hostfile hosts --mca plm_rsh_agent "$SOURCE_DIR/tests/machine_agent.sh" \
        --mca btl self,tcp --mca rtc_hwloc_vmhole none -x PMIX_MCA_gds \
        -x TUSKEL_MPI_COUNTS -- m/loops m/chain
    cat err counts
    same_as_serial
    [ "$(wc -l <counts)" -eq 6 ]
    [ "$(handed_away)" -gt 0 ]
}

@test "a machine that sees other directories above a directory handed to it says so, and the report is incomplete" {
    serial_walk m/loops
    # Every directory there but the loops themselves has another inode.
    inodes() { "$MACHINE" m "$1" find m/loops -mindepth 1 -maxdepth 2 -type d -printf '%P %i\n' | sort; }
    inodes "${DEVICES%%:*}" >inodes
    inodes "$OTHER_DEVICE" >other_inodes
    [ "$(comm -12 inodes other_inodes | wc -l)" -eq 0 ]
    # Yet tuskel there lists it in the same order: the same report.
    "$MACHINE" m "$OTHER_DEVICE" "$TUSKEL" m/loops >other_expected 2>other_expected_err
    same_bytes other_expected expected
    same_bytes other_expected_err expected_err
    # Rank 1 (and every other odd rank) sees the tree with other inodes.
    # Only a directory below the loops' own has one of them above it: an
    # odd rank that takes only directories just below the loops (on a
    # loaded machine, seen once) rightly sees nothing and gives the whole
    # report. Such a run is made again, at most twice, and said.
    local try
    for try in 1 2 3; do
        DEVICES=${DEVICES%%:*}:$OTHER_DEVICE mpi_walk -n 4 -- m/loops
        cat err counts
        [ "$(handed_away)" -gt 0 ]
        [ "$status" -ne 0 ] && break
        [ "$try" -lt 3 ]
        same_as_serial
        echo "# run $try: no odd rank took a directory below the loops' own" >&3
    done
    [ "$status" -eq 1 ]
    # Named: the directory handed over, and the one it was taken from.
    grep -Eq '^Error walking (m/loops/[^ ]+)/[^/ ]+: \1 changed during the walk$' err
    if grep -Ev '^Error walking (m/loops/[^ ]+)/[^/ ]+: \1 changed during the walk$' err; then false; fi
    # Nothing of tuskel's report is missing; what a loop not seen adds
    # passes through a link back up.
    sort -u out >reported
    sort -u expected >expected_reported
    comm -23 expected_reported reported >missing
    same_bytes missing /dev/null
    comm -13 expected_reported reported >added
    if grep -v '/up[123]/' added; then false; fi
}

@test "a hand-over costs no status query for a level of the way to it: a deep chain, calls counted" {
    # Every call that names a path of the chain or a descriptor of one, of
    # every rank; tuskel's on one machine.
    chain_calls() {
        grep -hE '^([0-9]+ +)?(newfstatat|fstat|statx|lstat|stat|openat|open)\(' "$@" | grep -c 'chain' || :
    }
    TUSKEL_JOBS=1 "$MACHINE" m "${DEVICES%%:*}" strace -f -qq -y -o serial_trace "$TUSKEL" m/chain >expected
    serial_calls=$(chain_calls serial_trace)
    rm -rf traces && mkdir traces
    status=0
    TUSKEL_JOBS=1 TUSKEL_MPI_COUNTS=1 timeout 300 "$MPIRUN" -q --oversubscribe -n 4 -x TUSKEL_JOBS \
        "$MACHINE" m "$DEVICES" sh -c 'exec strace -f -qq -y -o "traces/rank.$OMPI_COMM_WORLD_RANK" "$@"' \
        sh "$TUSKEL_MPI" m/chain >out 2>all_err || status=$?
    grep '^tuskel-mpi: rank ' all_err >counts
    cat counts
    [ "$status" -eq 0 ]
    same_bytes out expected
    units=$(sed -n 's/.* walked \([0-9]*\) units.*/\1/p' counts | awk '{ sum += $1 } END { print sum + 0 }')
    calls=$(chain_calls traces/*)
    echo "tuskel: $serial_calls calls; tuskel-mpi: $calls calls, $units units"
    [ "$units" -gt 4 ]
    # A unit costs its own opening and status query, and two status
    # queries of the directories above it; never one a level.
    [ "$calls" -le "$((serial_calls + 8 * units))" ]
}

#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# tuskel-mpi ($TUSKEL_MPI) at the edges of a run: its options and the file
# it writes, the memory every rank holds while rank 0 cannot take what it
# is sent or holds many small units, a rank that answers while its walk
# waits for slow opens ahead of it, and ranks that die at the start of the
# job or after the report was written whole.

load helpers
load mpi_counts

setup_file() {
    # As root, mpirun must be told that this is meant.
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    # Open MPI's own storage is never all let go of: no leak checks.
    [ -z "$SANITIZED" ] || export ASAN_OPTIONS=detect_leaks=0
}

# Runs mpirun -q on $1 ranks with the other arguments, with nothing on
# standard input (mpirun would pass it on to rank 0); sets status, and
# leaves standard output in out and standard error in err.
mpi_run() {
    local ranks=$1
    shift
    status=0
    timeout 300 "$MPIRUN" -q --oversubscribe -n "$ranks" "$@" </dev/null >out 2>err 3>&- || status=$?
}

@test "options: -o, -oFILE, --output=FILE and --output FILE write the report to FILE; -- ends the options" {
    mkdir t && ln -s nowhere t/x && ln -s nowhere t/-o
    "$TUSKEL" t >expected
    printf 'Error opening -o\n' >expected_dash
    while read -r ranks file arguments; do
        echo "$ranks ranks: $arguments"
        rm -f "$file"
        # shellcheck disable=SC2086 # the arguments are words
        mpi_run "$ranks" "$TUSKEL_MPI" $arguments
        cat err
        [ "$status" -eq 0 ]
        [ ! -s out ]
        [ ! -s err ]
        same_bytes "$file" expected
    done <<'CASES'
1 report -o report t
4 report -o report t
2 report -oreport t
2 report --output=report t
2 report --output report t
2 r2 -o report -o r2 t
2 report -o report -- t
CASES
    # After --, and after the first path, what looks like an option is a path.
    mpi_run 2 "$TUSKEL_MPI" -- -o
    [ "$status" -eq 0 ]
    same_bytes out expected_dash
    (cd t && mpi_run 2 "$TUSKEL_MPI" x -o)
    [ "$status" -eq 0 ]
    printf 'Error opening x\nError opening -o\n' >expected_two
    same_bytes t/out expected_two
    # The file is emptied first.
    head -c 100000 /dev/zero >report
    mpi_run 2 "$TUSKEL_MPI" -o report t
    same_bytes report expected
}

@test "options: a file that cannot be written is said, with status 1; a bad option is refused with usage and status 2, before anything is visited" {
    mkdir t && ln -s nowhere t/x && mkdir closed
    usage='usage: mpirun -q [-n ranks] tuskel-mpi [-o FILE | --output=FILE] [--] [path ...]'
    while IFS='|' read -r expected_status first_line arguments; do
        echo "arguments: $arguments"
        for ranks in 1 3; do
            # shellcheck disable=SC2086 # the arguments are words
            mpi_run "$ranks" strace -f -o "trace.$ranks.%p" -e trace=openat,newfstatat,statx,lstat,stat \
                "$TUSKEL_MPI" $arguments
            cat err
            [ "$status" -eq "$expected_status" ]
            [ ! -s out ]
            [ "$(sed -n 1p err)" = "$first_line" ]
            if [ "$expected_status" -eq 2 ]; then
                [ "$(sed -n 2p err)" = "$usage" ]
                [ "$(wc -l <err)" -eq 2 ]
            else
                [ "$(wc -l <err)" -eq 1 ]
            fi
            # Nothing of t was looked at, by any rank, but as the file to
            # write the report to where it was named so.
            ! grep -h -E '"t(/[^"]*)?"' trace.$ranks.* | grep -v -F 'O_WRONLY|O_CREAT|O_TRUNC' || false
            rm -f trace.*
        done
    done <<'CASES'
2|tuskel-mpi: unknown option -x|-x t
2|tuskel-mpi: unknown option --outputs=a|--outputs=a t
2|tuskel-mpi: a file name must follow -o|-o
2|tuskel-mpi: a file name must follow --output|--output
2|tuskel-mpi: an empty file name for --output=|--output= t
2|tuskel-mpi: unknown option -x|-o report -x t
1|Error writing closed/none/report: No such file or directory|-o closed/none/report t
1|Error writing t: Is a directory|--output=t t
CASES
    [ ! -e report ]
}

@test "options: a report that cannot be written whole is said as rank 0 writes it, with status 1" {
    [ -w /dev/full ] || skip "no /dev/full"
    mkdir t && ln -s nowhere t/x
    for ranks in 1 2; do
        mpi_run "$ranks" "$TUSKEL_MPI" -o /dev/full t
        [ "$status" -eq 1 ]
        [ "$(cat err)" = 'Error writing /dev/full: No space left on device' ]
    done
}

# 120 directories of 1,000 dangling links with names of 240 bytes, below $1:
# 30 MB of report.
wide_tree() {
    python3 - "$1" <<'MAKE'
import os, sys
for d in range(120):
    os.makedirs(f"{sys.argv[1]}/d{d:03}")
    fd = os.open(f"{sys.argv[1]}/d{d:03}", os.O_RDONLY)
    for i in range(1000):
        os.symlink("nowhere", f"{i:04}" + "n" * 236, dir_fd=fd)
    os.close(fd)
MAKE
}

@test "memory: every rank within 16 MiB of its start while rank 0 takes nothing for seconds and rank 1 walks 30 MB of report" {
    # t/top holds two directories. Rank 0 enters the first listed, whose
    # listing takes 4 s a call (each getdents64 held 4 s); at its first
    # entry it hands the second, the wide tree, to rank 1, which asked; then
    # it sits in its next call while rank 1 walks the wide tree, whose
    # report it cannot take meanwhile.
    mkdir -p t/top/one t/top/two
    first=$(ls -f t/top | grep -vxE '\.|\.\.' | sed -n 1p)
    second=$(ls -f t/top | grep -vxE '\.|\.\.' | sed -n 2p)
    touch "t/top/$first/file"
    wide_tree "t/top/$second"
    "$TUSKEL" t/top >expected
    TUSKEL_JOBS=1 TUSKEL_MPI_COUNTS=1 mpi_run 2 sh -c \
        'if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then
            exec strace -o /dev/null -P "$0/t/top/$1" -e trace=getdents64 \
                -e inject=getdents64:delay_enter=4000000 "$TUSKEL_MPI" t/top
        fi
        exec "$TUSKEL_MPI" t/top' "$SCRATCH" "$first"
    cat err
    [ "$status" -eq 0 ]
    same_bytes out expected
    # Rank 0 handed the wide tree to rank 1.
    grep -Eq '^tuskel-mpi: rank 0 walked [0-9]+ units, handed [1-9]' err
    every_rank_within_16_mib 2
}

@test "memory: every rank within 16 MiB of its start while rank 0, slowed, holds the output of 10,000 or more small units handed among the others" {
    # t/top holds two directories. Rank 0 enters the first listed, 3,000
    # files each opened 2 ms late, and hands the second, 30,000 empty
    # directories, to a rank that asked; that rank and the two others, each
    # open 0.2 ms late, share them out eight at a time, each a unit of its
    # own, whose output rank 0 holds until its walk reaches them, and then
    # writes at once.
    mkdir -p t/top/one t/top/two
    first=$(ls -f t/top | grep -vxE '\.|\.\.' | sed -n 1p)
    second=$(ls -f t/top | grep -vxE '\.|\.\.' | sed -n 2p)
    python3 - "t/top/$first" "t/top/$second" <<'MAKE'
import os, sys
for i in range(3000):
    open(f"{sys.argv[1]}/f{i:04}", "w").close()
fd = os.open(sys.argv[2], os.O_RDONLY)
for i in range(30000):
    os.mkdir(f"{i:05}", dir_fd=fd)
os.close(fd)
MAKE
    "$TUSKEL" t/top >expected
    TUSKEL_JOBS=1 TUSKEL_MPI_COUNTS=1 mpi_run 4 sh -c \
        'if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then delay=2000; else delay=200; fi
        exec strace -o /dev/null -e trace=openat -e inject=openat:delay_enter=$delay \
            "$TUSKEL_MPI" t/top'
    cat err
    [ "$status" -eq 0 ]
    same_bytes out expected
    # The case holds: at least 10,000 units were handed.
    awk '/^tuskel-mpi: rank [0-9]+ walked/ { handed += $8 } END { exit handed < 10000 }' err
    every_rank_within_16_mib 4
}

@test "a rank whose walk waits for slow opens ahead of it hands directories away meanwhile" {
    # t/top holds a file and 40 directories of a file each. On rank 0 every
    # open in t/top takes 0.5 s, two at a time (TUSKEL_JOBS=2), so its walk
    # waits on the opens of its first entries while the others are not
    # begun; rank 1, which asks again as soon as it is done, is answered
    # during those waits, not only at rank 0's next listed entry.
    mkdir -p t/top
    touch t/top/file
    for i in $(seq -w 1 40); do mkdir "t/top/d$i" && touch "t/top/d$i/file"; done
    # The walk makes an open itself where no worker has begun it yet, and
    # answers no one meanwhile; so on a starved machine rank 0 may hand
    # everything at its listing's entries and nothing during a wait, with no
    # fault (seen once in CI with fifteen suites at once; never here, loaded
    # or not). Such a run is made again, at most twice, and said; every run
    # must give the report.
    "$TUSKEL" t/top >expected
    local try
    for try in 1 2 3; do
        TUSKEL_JOBS=2 TUSKEL_MPI_COUNTS=1 mpi_run 2 -x TUSKEL_JOBS sh -c \
            'if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then
                exec strace -f -o /dev/null -P "$0/t/top" -e trace=openat \
                    -e inject=openat:delay_enter=500000 "$TUSKEL_MPI" t/top
            fi
            exec "$TUSKEL_MPI" t/top' "$SCRATCH"
        cat err
        [ "$status" -eq 0 ]
        same_bytes out expected
        if grep -Eq '^tuskel-mpi: rank 0 walked [0-9]+ units, handed [0-9]+ away, [1-9][0-9]* of them while' err; then
            return 0
        fi
        echo "# run $try: rank 0 handed nothing while its walk waited" >&3
    done
    false
}

@test "a rank killed as the job starts: the run is said to be incomplete, with a status other than 0" {
    mkdir t && ln -s nowhere t/x
    for dying in 1 2; do
        mpi_run 3 sh -c '[ "$OMPI_COMM_WORLD_RANK" != "$0" ] || kill -KILL $$; exec "$@"' \
            "$dying" "$TUSKEL_MPI" t
        cat err
        [ "$status" -ne 0 ]
        [ "$(cat err)" = 'tuskel-mpi: the run was ended before the walk was done: the report is incomplete' ]
        [ ! -s out ]
    done
}

@test "a rank killed once the report was written whole: nothing said of an incomplete report" {
    [ -z "$SANITIZED" ] || skip "the sanitizers' runtime must come first: nothing can be preloaded before it"
    mkdir t && ln -s nowhere t/x
    "$TUSKEL" t >expected
    for dying in 1 2; do
        DIE_IN_FINALIZE=$dying mpi_run 3 env LD_PRELOAD="$DIE_IN_FINALIZE_LIBRARY" "$TUSKEL_MPI" t
        cat err
        # mpirun's status: a rank was killed.
        [ "$status" -ne 0 ]
        [ ! -s err ]
        same_bytes out expected
    done
}

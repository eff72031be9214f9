#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# tuskel-mpi ($TUSKEL_MPI) on 1, 2, 4 and 8 ranks of one machine, against
# tuskel ($TUSKEL) walking alone (TUSKEL_JOBS=1): the same report, byte for
# byte, and every path opened as often as tuskel opens it, across all ranks.
#
# Each rank runs under strace -ff, which records every call of every thread
# and holds every openat for half a millisecond, so that the walk lasts long
# enough for the ranks to share it: the traces show it shared, by the paths
# each rank opened.

load helpers
load mpi_counts

setup_file() {
    # As root, mpirun must be told that this is meant.
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    # Open MPI's own storage is never all let go of: no leak checks.
    [ -z "$SANITIZED" ] || export ASAN_OPTIONS=detect_leaks=0
}

setup() {
    SCRATCH=$(mktemp -d /tmp/tuskel-test.XXXXXX)
    chmod 755 "$SCRATCH"
    PUBLIC_BIN=$(mktemp -d /tmp/tuskel-bin.XXXXXX)
    chmod 755 "$PUBLIC_BIN"
    cp "$TUSKEL" "$PUBLIC_BIN/tuskel"
    cp "$TUSKEL_MPI" "$PUBLIC_BIN/tuskel-mpi"
    PUBLIC_TUSKEL=$PUBLIC_BIN/tuskel
    PUBLIC_TUSKEL_MPI=$PUBLIC_BIN/tuskel-mpi
    cd "$SCRATCH" || return 1
}

# 12 directories of 6 with 8 files each, and in each of those a dangling
# link (a line of the report), a link to the top (a loop, which the rank
# that walks it sees only through the identities handed with it) and one
# to its parent (a loop through the directory handed away itself).
loop_tree() {
    python3 - "$1" <<'MAKE'
import os, sys
root = sys.argv[1]
for a in range(12):
    for b in range(6):
        d = f"{root}/d{a}/s{b}"
        os.makedirs(d)
        for f in range(8):
            with open(f"{d}/f{f}", "w") as out:
                out.write("x" * (f * 300))
        os.symlink("nowhere", f"{d}/dangling")
        os.symlink("../..", f"{d}/top")
        os.symlink("..", f"{d}/parent")
MAKE
}

# Runs tuskel-mpi on $1 ranks with the other arguments, as the user that
# AS_USER names (words put before mpirun), each rank traced into traces/.
# Sets status, and leaves standard output in out and standard error in err.
mpi_walk() {
    local ranks=$1
    shift
    rm -rf traces && mkdir traces && chmod 777 traces
    status=0
    timeout 300 "${AS_USER[@]}" "$MPIRUN" -q --oversubscribe -n "$ranks" sh -c \
        'exec strace -ff -xx -y -e inject=openat:delay_enter=500 -o "$0/rank.$OMPI_COMM_WORLD_RANK" "$@"' \
        "$SCRATCH/traces" "$MPI_PROGRAM" "$@" >out 2>err 3>&- || status=$?
}

# tuskel's report and opens for the same arguments, as the same user:
# expected, expected_err, expected_status and expected_opens.
serial_walk() {
    rm -rf serial && mkdir serial && chmod 777 serial
    expected_status=0
    TUSKEL_JOBS=1 "${AS_USER[@]}" strace -ff -xx -y -o serial/walk "$SERIAL_PROGRAM" "$@" \
        >expected 2>expected_err || expected_status=$?
    python3 "$SOURCE_DIR/tests/opens_log.py" opens "$SCRATCH/t" serial/* >expected_opens
}

# Checks the report and the opens of the last mpi_walk against
# serial_walk's, and that the walk was shared among at least $1 ranks.
# Every file is opened as often as tuskel opens it; so is every directory,
# but for one that a rank's walk ahead had opened (with no entry of it
# scanned) when it was handed away: the rank it goes to opens it again.
same_as_serial() {
    cat err
    same_bytes out expected
    same_bytes err expected_err
    [ "$status" -eq "$expected_status" ]
    python3 "$SOURCE_DIR/tests/opens_log.py" opens "$SCRATCH/t" traces/* >opens
    grep '^file ' opens >files || :
    grep '^file ' expected_opens >expected_files || :
    # Compared line by line to show what differs, then whole.
    diff expected_files files
    same_bytes files expected_files
    grep '^directory ' opens | uniq >directories || :
    grep '^directory ' expected_opens | uniq >expected_directories || :
    diff expected_directories directories
    if [ "$TUSKEL_JOBS" = 1 ]; then same_bytes opens expected_opens; fi
    python3 "$SOURCE_DIR/tests/opens_log.py" ranks "$SCRATCH/t" traces/* >ranks
    echo "ranks that opened paths of the trees: $(wc -l <ranks)"
    [ "$(wc -l <ranks)" -ge "$1" ]
}

# Makes the trees that the walks of the first tests share, below t/: four
# hostile trees (that of seed 12 with paths past 4096 bytes), the tree of
# loops, a file, and a chain of 45 directories each reached from the one
# before through a link, each with a directory to hand away: below the
# 40th link, every path fails as a lookup of the whole path fails.
hostile_trees() {
    mkdir t
    for seed in 3 7 12 21; do python3 "$SOURCE_DIR/tests/hostile_tree.py" "$seed" "t/h$seed"; done
    loop_tree t/loops
    echo data >t/file
    for i in $(seq 0 44); do
        mkdir -p "t/links/r$i/sub" && echo data >"t/links/r$i/sub/f" && ln -s nowhere "t/links/r$i/x"
        [ "$i" -eq 44 ] || ln -s "../r$((i + 1))" "t/links/r$i/next"
    done
}

# Arguments that take in the trees, a file, a path that does not exist and
# a directory twice.
walk_arguments=(t/h3 t/loops t/file t/missing t/h7 t/h12 t/links/r0 t/loops/d3 t/h21)

# The walks of walk_arguments on 1, 2, 4 and 8 ranks, with the walk ahead
# and without, each checked against tuskel's.
shared_walks() {
    serial_walk "${walk_arguments[@]}"
    for TUSKEL_JOBS in "" 1; do
        export TUSKEL_JOBS
        for ranks in 1 2 4 8; do
            echo "$ranks ranks, TUSKEL_JOBS=$TUSKEL_JOBS"
            mpi_walk "$ranks" "${walk_arguments[@]}"
            same_as_serial "$((ranks < 3 ? ranks : 3))"
        done
    done
}

@test "hostile trees, loops, several arguments, as nobody: tuskel's report and opens, on 1, 2, 4 and 8 ranks" {
    hostile_trees
    AS_USER=("${AS_NOBODY[@]}")
    MPI_PROGRAM=$PUBLIC_TUSKEL_MPI SERIAL_PROGRAM=$PUBLIC_TUSKEL
    shared_walks
    # Denied directories and files were in the report.
    if [ "$(id -u)" = 0 ]; then grep -q '^Permission denied: ' expected; fi
}

@test "hostile trees, loops, several arguments, as root: tuskel's report and opens, on 1, 2, 4 and 8 ranks" {
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    hostile_trees
    AS_USER=()
    MPI_PROGRAM=$TUSKEL_MPI SERIAL_PROGRAM=$TUSKEL
    shared_walks
}

# The report of tuskel and of tuskel-mpi on 4 ranks, as root, for the
# arguments: both must be the same, and expected holds it.
same_report_on_4_ranks() {
    AS_USER=()
    MPI_PROGRAM=$TUSKEL_MPI SERIAL_PROGRAM=$TUSKEL
    serial_walk "$@"
    mpi_walk 4 "$@"
    same_as_serial 2
}

@test "a damaged directory and a failing read, as root: tuskel's report, status 1, on 4 ranks" {
    [ "$(id -u)" = 0 ] || skip "mounting a file system image needs root"
    [ -c /dev/fuse ] || skip "no /dev/fuse: the failing disk is a FUSE file"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
    # One image, served through FUSE with the block at byte 1234 of t/a/bad
    # failing, on a loop device: 8 directories of 40 files each and of as
    # many dangling links, t/a and t/b with bad, and dir, whose entries
    # (3,000 dangling links) stop coming at its 11th block, which fails too.
    mkdir -p tree/t/a tree/t/b
    for d in $(seq 8); do
        mkdir "tree/t/d$d"
        for f in $(seq 40); do echo data >"tree/t/d$d/f$f" && ln -s nowhere "tree/t/d$d/l$f"; done
    done
    for file in t/a/one t/a/bad t/a/two t/b/three; do head -c 5000 /dev/urandom >"tree/$file"; done
    truncate -s 32M image
    mkfs.ext4 -q -F -b 4096 -O dir_index,metadata_csum -d tree image
    # The directory made by the kernel, which indexes it.
    mkdir -p t/mnt
    MOUNTED=$SCRATCH/t/mnt
    mount -o loop image t/mnt || skip "a loop device cannot be mounted here"
    python3 -c '
import os
os.mkdir("t/mnt/dir")
for i in range(3000):
    os.symlink("nowhere", "t/mnt/dir/entry-%04d" % i)
'
    umount t/mnt
    directory_block=$(debugfs -R 'blocks /dir' image 2>/dev/null | awk '{ print $11 }')
    bad_block=$(debugfs -R "bmap /t/a/bad $((1234 / 4096))" image 2>/dev/null)
    [ -n "$directory_block" ]
    [ "$bad_block" -gt 0 ]
    mkdir fuse
    FUSE_MOUNTED=$SCRATCH/fuse
    "$FAILING_FILE" image "$((bad_block * 4096))-$((bad_block * 4096 + 4095)),$((directory_block * 4096))-$((directory_block * 4096 + 4095))" fuse 3>&- ||
        skip "FUSE cannot mount here"
    LOOP_DEVICE=$(losetup -f --show -r fuse/image)
    mount -o ro,errors=continue "$LOOP_DEVICE" t/mnt
    same_report_on_4_ranks t/mnt/t t/mnt/dir t/mnt/t/a
    [ "$status" -eq 1 ]
    grep -qx 'Error reading directory t/mnt/dir: Input/output error' err
    [ "$(grep -c '^Error reading t/mnt/t/a/bad: Input/output error$' err)" -eq 2 ]
}

@test "a bad TUSKEL_JOBS is refused once, with status 2, before anything is visited" {
    mkdir t && ln -s nowhere t/x
    status=0
    TUSKEL_JOBS=4x "$TUSKEL" t >expected 2>expected_err || status=$?
    [ "$status" -eq 2 ]
    [ ! -s expected ]
    for ranks in 1 4; do
        status=0
        TUSKEL_JOBS=4x "$MPIRUN" -q --oversubscribe -n "$ranks" "$TUSKEL_MPI" t >out 2>err || status=$?
        [ "$status" -eq 2 ]
        same_bytes err expected_err
        [ ! -s out ]
    done
}

@test "storage running out for a child path: tuskel's report, then the storage report, and status 255" {
    [ -z "$SANITIZED" ] || skip "the sanitizers own malloc, so the failing one cannot be preloaded"
    mkdir t
    loop_tree t/loops
    # The block for one child path, t/loops/d7/s2/PADDING/.../NAME, of a
    # size nothing else asks for: 2311 bytes.
    padding=$(printf 'p%.0s' $(seq 200))
    directory=t/loops/d7/s2
    for _ in $(seq 11); do directory=$directory/$padding; done
    mkdir -p "$directory"
    name=$(printf 'n%.0s' $(seq $((2311 - 2 - ${#directory}))))
    touch "$directory/$name"
    status=0
    FAIL_MALLOC_SIZE=2311 LD_PRELOAD=$FAIL_MALLOC "$TUSKEL" t/loops t/loops >expected 2>expected_err ||
        status=$?
    [ "$status" -eq 255 ]
    storage_report report
    same_bytes expected_err report
    [ -s expected ]
    for ranks in 2 4; do
        status=0
        FAIL_MALLOC_SIZE=2311 "$MPIRUN" -q --oversubscribe -n "$ranks" \
            env LD_PRELOAD="$FAIL_MALLOC" "$TUSKEL_MPI" t/loops t/loops >out 2>err || status=$?
        [ "$status" -eq 255 ]
        same_bytes err expected_err
        same_bytes out expected
    done
}

# Starts tuskel-mpi on $1 ranks on t/loops, slowly (no walk ahead, every
# openat held 2 ms: it takes seconds), in the background as run_pid, with
# standard output in out and standard error in err; then, once rank $2 has
# opened a path that matches $3 (an extended regular expression on its
# trace's openat calls), sends signal $4 to that rank. Sets signalled.
signal_a_slow_walk() {
    mkdir traces pids
    TUSKEL_JOBS=1 "$MPIRUN" -q --oversubscribe -n "$1" sh -c \
        'echo $$ >"$0/pids/rank.$OMPI_COMM_WORLD_RANK"
        exec strace -f -e trace=openat -e inject=openat:delay_enter=2000 -o "$0/traces/rank.$OMPI_COMM_WORLD_RANK" "$@"' \
        "$SCRATCH" "$TUSKEL_MPI" t/loops >out 2>err &
    run_pid=$!
    signalled=
    for _ in $(seq 300); do
        if grep -Eq "openat\(AT_FDCWD, \"$3" "traces/rank.$2" 2>/dev/null; then
            # The rank is strace's child.
            kill "-$4" "$(pgrep -P "$(cat "pids/rank.$2")")" && signalled=1
            break
        fi
        sleep 0.05
    done
    status=0
    wait "$run_pid" || status=$?
    cat err
}

@test "a rank killed mid-walk: the run ends, not 0, said on standard error, the report a prefix" {
    mkdir t
    loop_tree t/loops
    "$TUSKEL" t/loops >whole
    # Rank 2 is killed once it opens a directory it was handed, or the one
    # it was taken from (its siblings are then opened by name in it): any
    # path under the argument, which rank 0 walks itself.
    signal_a_slow_walk 4 2 't/loops' KILL
    [ -n "$signalled" ]
    [ "$status" -ne 0 ]
    grep -qx 'tuskel-mpi: the run was ended before the walk was done: the report is incomplete' err
    # A prefix, and not the whole.
    [ "$(wc -c <out)" -lt "$(wc -c <whole)" ]
    head -c "$(wc -c <out)" whole >prefix
    same_bytes out prefix
}

@test "SIGUSR1 to a rank: its progress line on standard error, the report unchanged" {
    mkdir t
    loop_tree t/loops
    "$TUSKEL" t/loops >expected
    signal_a_slow_walk 2 0 't/loops"' USR1
    [ -n "$signalled" ]
    [ "$status" -eq 0 ]
    same_bytes out expected
    [ "$(wc -l <err)" -eq 1 ]
    grep -Eq '^tuskel: [0-9,]+ paths, [0-9,]+ files, [0-9,]+ directories, [0-9,]+ reported, [0-9]+s; at t/loops/' err
}

@test "rank 0 holds no more than 8 MiB of output it cannot write yet, and what is on its way; every rank within 16 MiB of its start" {
    # 120 directories of 1,000 dangling links with names of 240 bytes:
    # 30 MB of report. Rank 0 is slowed down (every openat of its own held
    # 1 ms, no walk ahead), so the other ranks walk most of it long before
    # its turn comes.
    python3 - <<'MAKE'
import os
for d in range(120):
    os.makedirs(f"t/wide/d{d:03}")
    fd = os.open(f"t/wide/d{d:03}", os.O_RDONLY)
    for i in range(1000):
        os.symlink("nowhere", f"{i:04}" + "n" * 236, dir_fd=fd)
    os.close(fd)
MAKE
    "$TUSKEL" t/wide >expected
    [ "$(wc -c <expected)" -gt $((30 << 20)) ]
    status=0
    TUSKEL_JOBS=1 TUSKEL_MPI_COUNTS=1 "$MPIRUN" -q --oversubscribe -n 4 sh -c \
        'if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then
            exec strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter=1000 "$@"
        fi
        exec "$@"' sh "$TUSKEL_MPI" t/wide >out 2>err || status=$?
    cat err
    [ "$status" -eq 0 ]
    same_bytes out expected
    held=$(sed -n 's/^tuskel-mpi: rank 0 .*, held \([0-9]*\) bytes at most, .*$/\1/p' err)
    # 8 MiB, and from each of the three other ranks the four messages of at
    # most 64 KiB on their way once rank 0 has said it is behind, each of
    # which may grow the block it is put in by a step of 64 KiB: what is held
    # is counted in blocks, not in bytes of output.
    [ -n "$held" ]
    [ "$held" -le $(((8 << 20) + 3 * 4 * 2 * (64 << 10))) ]
    every_rank_within_16_mib 4
}

# Runs its arguments with tree/ mounted at fs/ by slowfs, afresh: every
# lookup and status query a request, each part of a path looked up again,
# 0.2 ms each; the requests served in the file requests.
on_fresh_mount() {
    "$SLOWFS" -f --count --delay 200 tree fs 2>served &
    HELD=$!
    until awk -v mount="$SCRATCH/fs" '$5 == mount { found = 1 } END { exit !found }' /proc/self/mountinfo; do
        kill -0 "$HELD" || return 1
        sleep 0.01
    done
    "$@"
    umount fs
    wait "$HELD"
    HELD=
    sed -n 's/^slowfs: \([0-9]*\) requests served.*/\1/p' served >requests
}

# Walks $1 on a fresh slowfs mount with tuskel and then with tuskel-mpi at 4
# ranks (TUSKEL_JOBS=1 both) and checks that the reports are the same. Sets
# serial and ranks (the requests each walk made) and units (the directories
# handed over).
serially_and_at_4_ranks() {
    TUSKEL_JOBS=1 on_fresh_mount "$TUSKEL" "$1" >expected
    serial=$(cat requests)
    local status=0
    TUSKEL_JOBS=1 TUSKEL_MPI_COUNTS=1 on_fresh_mount "$MPIRUN" -q --oversubscribe -n 4 -x TUSKEL_JOBS \
        -x TUSKEL_MPI_COUNTS "$TUSKEL_MPI" "$1" >out 2>err || status=$?
    cat err
    [ "$status" -eq 0 ]
    same_bytes out expected
    ranks=$(cat requests)
    units=$(awk '/^tuskel-mpi: rank [0-9]+ walked/ { handed += $8 } END { print handed + 0 }' err)
    echo "tuskel: $serial requests; tuskel-mpi: $ranks requests, $units directories handed"
}

@test "a hand-over costs a file system that asks its server about every part of a path no lookup a level: its requests counted" {
    [ "$(id -u)" = 0 ] || skip "mounting FUSE here needs root"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    # 48 directories of 5 files, 40 levels down, walked from there, through
    # slowfs: every lookup and status query a request, each part of a path
    # looked up again, 0.2 ms each. A rank that took a directory by its
    # whole path would ask about all 40 levels for it, more than once.
    python3 - <<'MAKE'
import os
d = os.path.join("tree", *["l"] * 40)
for s in range(48):
    os.makedirs(f"{d}/s{s:02}")
    for f in range(5):
        open(f"{d}/s{s:02}/f{f}", "w").close()
MAKE
    mkdir fs
    FUSE_MOUNTED=$SCRATCH/fs
    bottom=fs$(printf '/l%.0s' $(seq 40))
    serially_and_at_4_ranks "$bottom"
    [ "$units" -ge 8 ]
    # A directory handed over: its lookup, status and listing as the serial
    # walk's, and a lookup, a status query, an opening and a listing of its
    # own where its walk ahead had opened it when it was handed away. A rank:
    # the way down to its first directory's parent, and to the argument.
    [ "$ranks" -le $((serial + 5 * units + 4 * 2 * (40 + 4))) ]
}

@test "a chain handed down from rank to rank costs each rank its levels once, not the way from the top at every hand-over: its requests counted" {
    [ "$(id -u)" = 0 ] || skip "mounting FUSE here needs root"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    # A chain 120 levels deep with 6 files a level, through slowfs: its only
    # directory at each level is the work a rank hands over, ever deeper. A
    # rank that opened the parent of each directory handed to it by its
    # whole path would ask about every level above it each time (some 60 a
    # hand-over on average); one that opens it below the last it held asks
    # about each level once.
    python3 - <<'MAKE'
import os
d = "tree/chain"
for level in range(120):
    d = os.path.join(d, "d")
    os.makedirs(d)
    for f in range(6):
        open(f"{d}/f{f}", "w").close()
MAKE
    mkdir fs
    FUSE_MOUNTED=$SCRATCH/fs
    serially_and_at_4_ranks fs/chain
    [ "$units" -ge 12 ]
    # A directory handed over: as in the test before. A rank: the way down
    # the chain to the deepest parent it held, twice over (a lookup and a
    # status query a level), and to the argument.
    [ "$ranks" -le $((serial + 5 * units + 4 * 2 * (120 + 4))) ]
}

@test "directories handed over one after another: the walk ahead goes on into the next, each opened and asked its file system's kind once by its rank" {
    # 48 directories in one, each with files and a directory of its own:
    # rank 0 hands them over 8 in an answer, and a rank that takes them
    # walks them one after another. With the walk ahead always on, each
    # rank's walk ahead goes on into the next of them before the walk gets
    # there.
    mkdir -p t/top
    for d in $(seq -w 48); do
        mkdir -p "t/top/d$d/sub"
        for f in 1 2 3; do echo data >"t/top/d$d/f$f" && echo data >"t/top/d$d/sub/g$f"; done
        ln -s nowhere "t/top/d$d/sub/dangling"
    done
    AS_USER=()
    MPI_PROGRAM=$TUSKEL_MPI SERIAL_PROGRAM=$TUSKEL
    serial_walk t/top
    TUSKEL_JOBS=8 mpi_walk 4 t/top
    same_as_serial 2
    # From each rank's traces (a file a thread; the walking thread's has the
    # execve): no directory of the tree opened twice by a rank, nor asked
    # its file system's kind twice; and directories opened by a worker in a
    # directory that their rank never listed, which only the walk ahead into
    # a directory handed over does (a rank lists every directory whose
    # entries its walk ahead opens otherwise).
    python3 - "$SCRATCH/t" traces <<'CHECK'
import collections, glob, os, re, sys
root, traces = sys.argv[1], sys.argv[2]
hexed = re.compile(r"\\x([0-9a-f]{2})")
def text(raw):
    return hexed.sub(lambda m: chr(int(m.group(1), 16)), raw)
call = re.compile(r'^(openat|fstatfs|getdents64)\((?:AT_FDCWD|\d+)<([^>]*)>(?:, "([^"]*)", ([A-Z_|]+))?')
ranks = collections.defaultdict(list)
for log in glob.glob(f"{traces}/rank.*"):
    ranks[log.split(".")[1]].append(log)
ahead_into_handed = 0
for rank, logs in sorted(ranks.items()):
    opened, kinds, listed, by_workers = collections.Counter(), collections.Counter(), set(), []
    for log in logs:
        with open(log, errors="replace") as lines:
            content = lines.read()
        worker = "execve(" not in content
        for line in content.splitlines():
            m = call.match(line)
            if not m or line.endswith("= -1 ENOENT (No such file or directory)"):
                continue
            name, at = m.group(1), text(m.group(2))
            if name == "openat":
                if "O_DIRECTORY" not in m.group(4) or "O_PATH" in m.group(4) or " = -1 " in line:
                    continue
                path = os.path.normpath(os.path.join(at, text(m.group(3))))
                if path.startswith(root + "/") or path == root:
                    opened[path] += 1
                    if worker:
                        by_workers.append((at, path))
            elif at.startswith(root):
                if name == "fstatfs":
                    kinds[at] += 1
                else:
                    listed.add(at)
    # One exception: a directory of top that rank 0 opened ahead in its
    # listing and handed over before it scanned any of it may be handed
    # back to it by the rank that took it (a rank with units it has not
    # begun hands the later half on), and rank 0 then opens it once more.
    top = os.path.join(root, "top")
    def back(path, n):
        return rank == "0" and n == 2 and os.path.dirname(path) == top and top in listed
    twice = [p for p, n in opened.items() if n > 1 and not back(p, n)]
    twice += [p for p, n in kinds.items() if n > 1 and not back(p, n)]
    assert not twice, f"rank {rank}: opened or asked twice: {twice}"
    into = [path for at, path in by_workers if at not in listed]
    print(f"rank {rank}: {len(opened)} directories opened, {len(into)} of them ahead in a directory it never listed")
    ahead_into_handed += len(into)
assert ahead_into_handed > 0, "no rank's walk ahead went on into a directory handed over"
CHECK
}

#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The walk ahead, as TUSKEL_JOBS sets it: refused when it is no number of
# jobs, no thread at all when it is 1, and otherwise the serial walk's report
# at the descriptor limit and with entries that would make a read wait. Each
# test sets TUSKEL_JOBS itself.

load helpers

# What TUSKEL_JOBS is set to in the tests that compare a walk ahead with the
# serial walk: the host's choice (unset), and threads forced from the start,
# few and more.
walk_ahead_settings=(auto 2 8)

# Runs tuskel on the given paths with TUSKEL_JOBS at $1 ("auto": unset) and
# keeps its standard output, standard error and status in out-$1, err-$1 and
# status-$1 (or the files named by $REPORT, where set). $LIMIT, where set,
# is the limit on open descriptors, hard and soft, and $WAIT how long it may
# take (10 seconds).
report() {
    local jobs=$1 name=${REPORT:-$1}
    shift
    local setting=(-u TUSKEL_JOBS)
    [ "$jobs" = auto ] || setting=("TUSKEL_JOBS=$jobs")
    local status=0
    env "${setting[@]}" timeout "${WAIT:-10}" bash -c '[ -z "$1" ] || ulimit -n "$1"; shift; exec "$@"' \
        limit "${LIMIT:-}" "$TUSKEL" "$@" >"out-$name" 2>"err-$name" || status=$?
    echo "$status" >"status-$name"
}

# Fails unless the report kept under $1 is byte for byte the one under $2.
same_report() {
    local stream
    for stream in out err status; do same_bytes "$stream-$1" "$stream-$2"; done
}

# From a trace of all threads, the number of threads and processes the
# program started after its own start (where it ignores SIGTTIN), which is
# after a sanitizer's runtime has started its own.
started_threads() {
    awk '/^[0-9]+ +rt_sigaction\(SIGTTIN, \{sa_handler=SIG_IGN/ { started = 1; next }
         started && /^[0-9]+ +(clone|clone3|fork|vfork)\(/ { threads++ }
         END { print threads + 0 }' "$1"
}

@test "a TUSKEL_JOBS that is no number of jobs is refused before anything is visited, with status 2" {
    mkdir walked && ln -s nowhere walked/x
    for value in abc -1 " 3" 1e3 2x +4 "3 " 0x10 1.5; do
        status=0
        TUSKEL_JOBS=$value traced -o trace "$TUSKEL" walked >out 2>err || status=$?
        echo "TUSKEL_JOBS=\"$value\": status $status"
        printf 'Error in TUSKEL_JOBS: "%s" is not a number of jobs\n' "$value" >expected
        same_bytes err expected
        [ "$status" -eq 2 ]
        [ ! -s out ]
        # Nothing but the program's own start names the argument.
        ! grep -v -E '^[0-9]+ +execve\(' trace | grep -F '"walked' || false
    done
}

@test "TUSKEL_JOBS unset, empty, 0, a number or more than the most in flight: the serial walk's report" {
    mkdir -p walked/a walked/b && ln -s nowhere walked/x && ln -s nowhere walked/a/y
    for n in $(seq 20); do echo "$n" >"walked/a/$n" && echo "$n" >"walked/b/$n"; done
    report 1 walked missing
    [ "$(cat status-1)" -eq 0 ]
    [ "$(wc -l <out-1)" -eq 3 ]
    for value in auto "" 0 2 8 007 1024 99999999999999999999; do
        REPORT=setting report "$value" walked missing
        same_report setting 1
    done
}

@test "TUSKEL_JOBS=1 starts no thread; TUSKEL_JOBS=8 starts threads on a tree with files" {
    mkdir -p t/a t/b
    for n in $(seq 50); do echo "$n" >"t/a/$n" && echo "$n" >"t/b/$n"; done
    TUSKEL_JOBS=1 traced -o serial "$TUSKEL" t
    echo "TUSKEL_JOBS=1: $(started_threads serial) threads started"
    [ "$(started_threads serial)" -eq 0 ]
    TUSKEL_JOBS=8 traced -o ahead "$TUSKEL" t
    echo "TUSKEL_JOBS=8: $(started_threads ahead) threads started"
    [ "$(started_threads ahead)" -gt 0 ]
    grep -q -E '^[0-9]+ +clone3?\(.*CLONE_THREAD' ahead
}

@test "at a limit of 24 or 64 descriptors, a tree 120 levels deep gets the serial walk's report" {
    # Every level: files on both sides of byte 1234, a dangling link, a
    # directory that holds a file and a link, and the next level, so that
    # every level says something and the walk goes on past the depth where
    # descriptors run out.
    python3 - <<'MAKE'
import os
path = "deep"
for level in range(120):
    os.mkdir(path)
    os.mkdir(path + "/side")
    os.symlink("nowhere", path + "/side/x")
    with open(path + "/side/f", "w") as out:
        out.write("x" * 2000)
    for i in range(6):
        with open("%s/f%d" % (path, i), "w") as out:
            out.write("y" * (i * 500))
    os.symlink("nowhere", path + "/x")
    path += "/d"
MAKE
    for limit in 24 64; do
        LIMIT=$limit report 1 deep
        echo "limit $limit: status $(cat status-1), $(wc -l <out-1) lines, $(grep -c '^Permission denied' out-1) listings denied"
        # The limit is met, and the walk goes on past it.
        grep -q '^Permission denied' out-1
        [ "$(grep -c '^Error opening .*/x$' out-1)" -gt 20 ]
        for jobs in "${walk_ahead_settings[@]}"; do
            for round in 1 2 3; do
                LIMIT=$limit report "$jobs" deep
                same_report "$jobs" 1
            done
        done
    done
}

# Writes ./on_socket, which runs tuskel on the path $1 with a socket for
# standard input: a descriptor that cannot be opened, so a line in every
# listing of /proc/self/fd.
on_socket() {
    cat >on_socket <<ON_SOCKET
#!/usr/bin/python3
import os, socket
ends = socket.socketpair()
os.dup2(ends[0].fileno(), 0)
os.execv("$TUSKEL", ["$TUSKEL", "$1"])
ON_SOCKET
    chmod +x on_socket
}

@test "links to /proc/self/fd in the tree: listed as the serial walk lists them, run after run" {
    # The listing shows the descriptors of the process that lists it: the
    # walk's own only, as serially, where the walk meets it first and in a
    # directory the walk ahead opens before the walk gets there. Standard
    # input is a socket, which cannot be opened: a line in each listing.
    mkdir -p t/a t/b
    for n in $(seq 30); do echo "$n" >"t/a/$n" && echo "$n" >"t/b/$n"; done
    ln -s /proc/self/fd t/fd && ln -s /proc/self/fd t/b/fd && ln -s nowhere t/x
    on_socket t
    TUSKEL=./on_socket report 1 3>&-
    [ "$(cat status-1)" -eq 0 ]
    [ ! -s err-1 ]
    grep -qx 'Error opening t/fd/0' out-1
    grep -qx 'Error opening t/b/fd/0' out-1
    grep -qx 'Error opening t/x' out-1
    for jobs in "${walk_ahead_settings[@]}" 1024; do
        for round in 1 2 3; do
            TUSKEL=./on_socket report "$jobs" 3>&-
            same_report "$jobs" 1
        done
    done
}

@test "links to /proc/self/fd beside directories opened ahead: the serial walk's report, run after run" {
    # Forty directories, each with files, a dangling link and a link to
    # /proc/self/fd: when the walk lists one, directories after it have been
    # opened ahead, and any of them still open then would be walked again
    # through it, its dangling link said once more.
    python3 - <<'MAKE'
import os
for d in range(40):
    path = "t/d%02d" % d
    os.makedirs(path)
    for f in range(20):
        with open("%s/f%d" % (path, f), "w") as out:
            out.write("y" * (f * 397 % 3000))
    os.symlink("nowhere", path + "/x")
    os.symlink("/proc/self/fd", path + "/fd")
MAKE
    on_socket t
    TUSKEL=./on_socket report 1 3>&-
    [ "$(cat status-1)" -eq 0 ]
    [ ! -s err-1 ]
    [ "$(grep -c '^Error opening t/d[0-9]*/x$' out-1)" -eq 40 ]
    [ "$(grep -c '^Error opening t/d[0-9]*/fd/0$' out-1)" -eq 40 ]
    # Descriptors the walk inherits may add lines of their own (a plain
    # user may not open what its parent holds): the same in every run.
    for jobs in "${walk_ahead_settings[@]}" 64; do
        for round in 1 2 3; do
            TUSKEL=./on_socket report "$jobs" 3>&-
            same_report "$jobs" 1
        done
    done
}

@test "200 levels deep with a pool of few slots, files near the bottom are still opened ahead" {
    # A slot per level kept while the walk is below it would use the pool
    # up long before the bottom. Names tell the levels apart in the trace.
    python3 - <<'MAKE'
import os
path = "deep"
for level in range(200):
    os.mkdir(path)
    for name in "abc":
        with open("%s/%d%s" % (path, level, name), "w") as out:
            out.write("x" * 2000)
    path += "/d"
MAKE
    # The limit leaves the walk ahead about 80 descriptors, and as many slots.
    ulimit -n 2150
    # Some 13,000 calls traced: two seconds alone, many more beside the
    # other suites in a sanitizer build.
    TRACE_SECONDS=60
    TUSKEL_JOBS=8 traced -o trace "$TUSKEL" deep 3>&-
    walker=$(awk 'NR == 1 { print $1 }' trace)
    ahead=$(grep -E '^[0-9]+ +openat\([0-9]+, "1[5-9][0-9][abc]"' trace | awk -v walker="$walker" '$1 != walker' | wc -l)
    echo "$ahead of the 150 files of levels 150 to 199 opened by workers"
    [ "$ahead" -gt 0 ]
}

# Runs the rest of the line with the limit on open files at $1 and the
# descriptors from $2 up to it held open, as a parent holding many would
# leave them.
with_inherited() {
    python3 -c '
import os, resource, sys
limit, first = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
held = os.open("/dev/null", os.O_RDONLY)
for fd in range(first, limit):
    os.dup2(held, fd, inheritable=True)
os.close(held)
os.execvp(sys.argv[3], sys.argv[3:])
' "$@"
}

# Levels of directories, each with files on both sides of byte 1234 and a
# dangling link, $1 directories wide and $2 files to each.
make_wide_tree() {
    python3 - "$1" "$2" <<'MAKE'
import os, sys
width, files = int(sys.argv[1]), int(sys.argv[2])
for d in range(width):
    path = "wide/%d/%d" % (d % 7, d)
    os.makedirs(path)
    os.symlink("nowhere", path + "/x")
    for f in range(files):
        with open("%s/f%d" % (path, f), "w") as out:
            out.write("y" * (f * 397 % 3000))
MAKE
}

# bats test_tags=mount_table
@test "the table of descriptors grown once at the start for the pool's needs, never toward a high limit, with and without /proc" {
    [ "$(id -u)" = 0 ] || skip "hiding /proc needs root"
    [ -z "$SANITIZED" ] || skip "a sanitizer's runtime needs /proc, and its leak check fails under strace"
    hard=$(ulimit -Hn)
    [ "$hard" = unlimited ] || [ "$hard" -ge 10000 ] || skip "a hard limit of $hard is too low to tell"
    # /proc is hidden in a mount namespace of the test's own, which a root
    # that is no mount point (a chroot) cannot have.
    unshare -m --propagation private true 2>/dev/null || skip "no mount namespace of our own here"
    make_wide_tree 40 10
    TUSKEL_JOBS=1 "$TUSKEL" wide >out-1 2>err-1
    # With /proc/self/fd, the walk ahead knows how many are open and takes
    # one copy up to what its pool needs; without it, it cannot know, and
    # takes none (before, it took one near the limit).
    for proc in visible hidden; do
        unshare -m --propagation private bash -c '
            ulimit -Sn "$(ulimit -Hn)"
            if [ "$1" = hidden ]; then mount -t tmpfs none /proc; fi
            exec strace -f -qq -e trace=fcntl -o "trace-$1" env TUSKEL_JOBS=8 "$0" wide >"out-$1" 2>"err-$1"
        ' "$TUSKEL" "$proc" 3>&-
        same_bytes "out-$proc" out-1
        same_bytes "err-$proc" err-1
        grep -o 'F_DUPFD_CLOEXEC, [0-9]*' "trace-$proc" | awk '{ print $2 }' >"copies-$proc"
        echo "/proc $proc: copies at $(tr '\n' ' ' <"copies-$proc")"
        awk '$1 >= 4096 { exit 1 }' "copies-$proc"
    done
    [ "$(wc -l <copies-visible)" -eq 1 ]
    [ ! -s copies-hidden ]
}

@test "with descriptors 60 to 2,299 of a limit of 2,300 held by the parent, 64 jobs get the serial walk's report" {
    # Only 57 descriptors are free: the walk ahead must take none of those
    # the walk needs, narrow tree or wide.
    for shape in "40 60" "400 12"; do
        rm -rf wide
        make_wide_tree $shape
        with_inherited 2300 60 env TUSKEL_JOBS=1 "$TUSKEL" wide >out-1 2>err-1
        [ "$(grep -c '^Error opening .*/x$' out-1)" -eq "${shape% *}" ]
        for round in 1 2 3 4 5; do
            status=0
            with_inherited 2300 60 env TUSKEL_JOBS=64 "$TUSKEL" wide >out-64 2>err-64 || status=$?
            echo "tree $shape, round $round: status $status, $(wc -l <out-64) lines against $(wc -l <out-1)"
            [ "$status" -eq 0 ]
            same_bytes out-64 out-1
            same_bytes err-64 err-1
        done
    done
}

@test "a limit on open files lowered under the walk ahead's feet: the walk's own calls still get the serial walk's outcome" {
    # The walk ahead holds many descriptors when the limit drops below what
    # it holds: the walk's next opens fail for want of one, until the walk
    # ahead lets go of its own.
    make_wide_tree 3000 8
    TUSKEL_JOBS=1 "$TUSKEL" wide >out-1 2>err-1
    for round in 1 2 3; do
        status=0
        TUSKEL_JOBS=64 "$TUSKEL" wide >out-64 2>err-64 &
        walk=$!
        held=0
        while [ -d "/proc/$walk/fd" ] && [ "$held" -le 150 ]; do
            held=$(find "/proc/$walk/fd" -mindepth 1 2>/dev/null | wc -l)
        done
        prlimit --pid "$walk" --nofile=100:100 || true
        wait "$walk" || status=$?
        echo "round $round: lowered at $held descriptors; status $status, $(wc -l <out-64) lines against $(wc -l <out-1)"
        [ "$held" -gt 150 ]
        [ "$status" -eq 0 ]
        same_bytes out-64 out-1
        same_bytes err-64 err-1
    done
}

# Opens a new pseudo-terminal with nothing to read and keeps it open in the
# background; its name goes to the file "terminal".
hold_terminal() {
    python3 -c '
import os, sys, time
master, follower = os.openpty()
print(os.ttyname(follower), flush=True)
time.sleep(120)
' >terminal 3>&- &
    HELD=$!
    for _ in $(seq 100); do [ -s terminal ] && break; sleep 0.1; done
    [ -s terminal ]
}

@test "FIFOs with a writer and without, and a terminal, inside the tree: probed without waiting" {
    # Among files, so that a walk ahead reaches them before the walk does.
    mkdir -p t/sub
    for n in $(seq 10); do echo "$n" >"t/$n" && echo "$n" >"t/sub/$n"; done
    mkfifo t/quiet t/sub/busy
    exec 7<>t/sub/busy  # a writer that never writes: a read that waits would wait forever
    hold_terminal
    ln -s "$(cat terminal)" t/term
    ln -s "$(cat terminal)" t/sub/term
    ln -s nowhere t/sub/x
    for jobs in 1 "${walk_ahead_settings[@]}"; do
        report "$jobs" t
        [ "$(cat "status-$jobs")" -eq 0 ] || { echo "TUSKEL_JOBS=$jobs: status $(cat "status-$jobs")"; false; }
        same_report "$jobs" 1
    done
    printf 'Error opening t/sub/x\n' >expected
    same_bytes out-1 expected
    exec 7>&-
}

# bats test_tags=mount_table
@test "a FIFO and a terminal mounted over regular files: probed without waiting" {
    [ "$(id -u)" = 0 ] || skip "mounting over a file needs root"
    # The listing says these are regular files; what opens is a FIFO (one
    # with a writer, one without) or a terminal.
    mkdir t
    for n in $(seq 10); do echo "$n" >"t/$n"; done
    touch t/fifo-with-writer t/fifo-alone t/term
    mkfifo with-writer alone
    exec 7<>with-writer
    hold_terminal
    mount --bind with-writer t/fifo-with-writer
    MOUNTED=$SCRATCH/t/fifo-with-writer
    mount --bind alone t/fifo-alone
    MOUNTED+=" $SCRATCH/t/fifo-alone"
    mount --bind "$(cat terminal)" t/term
    MOUNTED+=" $SCRATCH/t/term"
    [ -p t/fifo-alone ]
    [ -c t/term ]
    for jobs in 1 "${walk_ahead_settings[@]}"; do
        report "$jobs" t
        [ "$(cat "status-$jobs")" -eq 0 ] || { echo "TUSKEL_JOBS=$jobs: status $(cat "status-$jobs")"; false; }
        same_report "$jobs" 1
    done
    [ ! -s out-1 ]
    exec 7>&-
}

# bats test_tags=mount_table
@test "a slow FUSE listing that fails part way: the serial walk's report, its failure said, status 1" {
    [ "$(id -u)" = 0 ] || skip "mounting with FUSE needs root here"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    # 400 links to nowhere, one line each, whose listing fails at the 330th;
    # every request waits a millisecond, so the walk ahead reads the
    # listing before the walk gets to it.
    mkdir fuse
    FUSE_MOUNTED=$SCRATCH/fuse
    "$FAILING_LISTING" 400 330 1000 fuse 3>&- || skip "FUSE cannot mount here"
    report 1 fuse
    printf 'Error reading directory fuse/d: Input/output error\n' >expected_err
    same_bytes err-1 expected_err
    [ "$(cat status-1)" -eq 1 ]
    # The entries of the requests before the one that failed are walked,
    # and what follows the directory too; nothing from the failed request.
    grep -q '^Error opening fuse/d/000n*$' out-1
    ! grep -q '^Error opening fuse/d/330' out-1 || false
    [ "$(tail -n 1 out-1)" = "Error opening fuse/z" ]
    for jobs in "${walk_ahead_settings[@]}" 1024; do
        for round in 1 2; do
            WAIT=60 report "$jobs" fuse
            same_report "$jobs" 1
        done
    done
}

# Walks fs/, served by slowfs from tree/ afresh and logging every request
# to log-$1, with TUSKEL_JOBS at $1; the walk's process id in pid-$1 and
# the requests slowfs counted in served-$1.
walk_logged() {
    mkdir -p fs
    FUSE_MOUNTED=$SCRATCH/fs
    "$SLOWFS" -f --count --log "log-$1" --delay 1000 tree fs 2>"served-$1" &
    HELD=$!
    until awk -v mount="$SCRATCH/fs" '$5 == mount { found = 1 } END { exit !found }' /proc/self/mountinfo; do
        kill -0 "$HELD" || return 1  # called on the left of ||, where errexit is off
        sleep 0.01
    done
    TUSKEL_JOBS=$1 timeout 60 bash -c 'echo $$ >"$1"; exec "$0" fs' "$TUSKEL" "pid-$1" >"out-$1" 2>"err-$1"
    umount fs
    wait "$HELD"
    HELD=
    sed -n 's/^slowfs: \([0-9]*\) requests served.*/\1/p' "served-$1" >"count-$1"
}

# bats test_tags=mount_table
@test "a slow file system's log of requests: the serial walk's all from its one thread, the walk ahead's from several at once, the same report" {
    [ "$(id -u)" = 0 ] || skip "mounting with FUSE needs root here"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    mkdir -p tree/a tree/b/c
    for file in tree/a/{1..12} tree/b/{1..12} tree/b/c/{1..12}; do printf '%02000d' 0 >"$file"; done
    ln -s nowhere tree/b/gone
    walk_logged 1 || skip "FUSE cannot mount here"
    walk_logged 8
    same_bytes out-1 out-8
    same_bytes err-1 err-8
    grep -qx 'Error opening fs/b/gone' out-1
    python3 - <<'CHECK'
import itertools
kinds = {"getattr", "readlink", "open", "read", "release", "statfs", "opendir", "readdir", "releasedir"}
def requests(jobs):
    lines = open(f"log-{jobs}").read().splitlines()
    assert len(lines) == int(open(f"count-{jobs}").read()), (jobs, len(lines))
    made = []
    for line in lines:
        kind, thread, begun, answered, path = line.split(" ", 4)
        assert kind in kinds and path.startswith("/") and int(begun) <= int(answered), line
        made.append((kind, int(thread), int(begun), int(answered), path))
    return made
serial = requests(1)
walker = int(open("pid-1").read())
assert {thread for _, thread, _, _, _ in serial} == {walker}, "a serial request from another thread"
assert sum(kind == "open" and path.startswith("/b/c/") for kind, _, _, _, path in serial) == 12
ahead = requests(8)
assert any(one[1] != other[1] and one[2] < other[3] and other[2] < one[3]
           for one, other in itertools.combinations(ahead, 2)), "no two threads' requests at once"
CHECK
}

# bats test_tags=mount_table
@test "the automatic choice on a slow file system: gone ahead after the walk's first few files, the serial walk's report" {
    [ "$(id -u)" = 0 ] || skip "mounting with FUSE needs root here"
    [ -c /dev/fuse ] || skip "no /dev/fuse"
    mkdir -p tree/d
    for file in tree/d/{1..40}; do printf '%02000d' 0 >"$file"; done
    walk_logged 1 || skip "FUSE cannot mount here"
    walk_logged 0
    same_bytes out-1 out-0
    same_bytes err-1 err-0
    python3 - <<'CHECK'
requests = [line.split(" ", 4) for line in open("log-0").read().splitlines()]
walker = int(open("pid-0").read())
others = [int(begun) for kind, thread, begun, _, _ in requests if int(thread) != walker]
assert others, "nothing went ahead on a file system answering after 1 ms"
# Every call here takes a millisecond: four slow probes are enough to go
# ahead, so the walk opens only its first few files itself before a worker
# makes a request.
own = [path for kind, thread, begun, _, path in requests
       if int(thread) == walker and kind == "open" and int(begun) < min(others)]
assert 1 <= len(own) <= 8, own
CHECK
}

# bats test_tags=mount_table
@test "files whose bytes are not in memory: each read begun without waiting by a worker, then made once at 1234 by the walk, the serial walk's report" {
    [ "$(id -u)" = 0 ] || skip "mounting a file system image needs root"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
    # Files on both sides of byte 1234 and empty ones, in directories wide
    # enough that the walk goes ahead, and a dangling link for a line of
    # standard output.
    local d f
    for d in a b c; do
        mkdir -p "tree/t/$d"
        for f in $(seq 1 120); do head -c $((f % 3 * 2000)) /dev/urandom >"tree/t/$d/$f"; done
    done
    ln -s nowhere tree/t/b/dangling
    truncate -s 32M image
    mkfs.ext4 -q -F -b 4096 -d tree image
    mkdir mnt
    LOOP_DEVICE=$(losetup -f --show -r image)
    MOUNTED=$SCRATCH/mnt
    mount -o ro "$LOOP_DEVICE" mnt || skip "a loop device cannot be mounted here"
    report 1 mnt/t
    [ "$(cat out-1)" = "Error opening mnt/t/b/dangling" ]
    # The files' bytes let go of before each walk ahead (whatever else holds
    # the file system), so that no read finds them in memory.
    forget() {
        python3 -c 'import os, sys
for top, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(top, name)
        if os.path.isfile(path):
            fd = os.open(path, os.O_RDONLY)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)' mnt/t
    }
    for jobs in 8 64; do
        forget
        local status=0
        TUSKEL_JOBS=$jobs traced -o "trace-$jobs" "$TUSKEL" mnt/t >"out-$jobs" 2>"err-$jobs" || status=$?
        echo "$status" >"status-$jobs"
        same_report "$jobs" 1
        # Reads were begun ahead and found the bytes missing; every probe,
        # whoever made its calls, was read once at byte 1234 and closed.
        grep -q ', 1234, RWF_NOWAIT) = -1 EAGAIN ' "trace-$jobs"
        python3 - "$SOURCE_DIR/tests" "trace-$jobs" <<'CHECK'
import sys
sys.path.insert(0, sys.argv[1])
import differential
probes = [call for call in differential.traced_calls(sys.argv[2]) if call.kind == "probe"]
faults = [fault for call in probes if (fault := differential.probe_faults(call))]
print(f"{len(probes)} probes", *faults[:5], sep="\n")
sys.exit(1 if faults or len(probes) != 361 else 0)
CHECK
        # No worker waits for the device: workers began reads, and each read
        # of a worker at 1234 is one that does not wait (the walk makes the
        # reads they began).
        local walker
        walker=$(awk '$2 ~ /^execve\(/ { print $1; exit }' "trace-$jobs")
        awk -v walker="$walker" '
            $1 != walker && /RWF_NOWAIT\) = -1 EAGAIN / { begun++ }
            $1 != walker && /pread64/ && /, 1, 1234\) = / { waited++ }
            END { printf "%d reads begun by workers, %d made by workers\n", begun, waited
                  exit !(begun > 0 && waited == 0) }' "trace-$jobs"
    done
}

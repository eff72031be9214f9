#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# End-to-end behaviour of the walker on small trees.

load helpers

@test "no arguments: prints nothing and exits 0" {
    run --separate-stderr "$TUSKEL"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ -z "$stderr" ]
}

@test "arguments are paths, taken verbatim and in order, each missing one reported once" {
    long=$(printf 'a%.0s' $(seq 5000))
    mkdir d && ln -s nowhere d/x
    args=(-h --help '%s%n' 'with space' '' "$long" b a a d d/x)
    "$TUSKEL" "${args[@]}" >out 2>err
    printf 'Error opening %s\n' -h --help '%s%n' 'with space' '' "$long" b a a d/x d/x >expected
    same_bytes out expected
    [ ! -s err ]
}

@test "every path is visited in find's order, each file probed and each dangling link reported" {
    mkdir -p t/a/b/c t/e t/a/b/empty
    for dir in t t/a t/a/b t/a/b/c t/e; do
        for n in 1 2 3 4 5 6 7 8; do
            ln -s "missing$n" "$dir/link$n"
            echo data >"$dir/file$n"
        done
    done
    # The order of the opens is the serial walk's own (TUSKEL_JOBS=1); a walk
    # ahead opens in any order, and gives the same report.
    TUSKEL_JOBS=1 traced -o trace "$TUSKEL" t >/dev/null
    { echo t; find_order t; } >expected_order
    visited_paths trace >order
    same_bytes order expected_order
    "$TUSKEL" t >out
    find_order t -type l -printf 'Error opening %p\n' >expected
    same_bytes out expected
}

@test "a child path gets a slash only where the directory path does not end in one" {
    mkdir d 'e\' && ln -s nowhere d/x && ln -s nowhere 'e\/x'
    while read -r argument child; do
        "$TUSKEL" "$argument" >out
        printf 'Error opening %s\n' "$child" >expected
        same_bytes out expected
    done <<'CASES'
d d/x
d/ d/x
d// d//x
./d ./d/x
e\ e\/x
CASES
    "$TUSKEL" "$SCRATCH/d" >out
    printf 'Error opening %s\n' "$SCRATCH/d/x" >expected
    same_bytes out expected
}

@test "hidden entries are never touched, unless named as an argument" {
    mkdir -p d/.hidden-dir d/only-hidden && ln -s nowhere d/.hidden-link
    ln -s nowhere d/.hidden-dir/x && ln -s nowhere d/only-hidden/.y && ln -s nowhere d/shown
    # Hidden files beside visible ones, which a walk ahead opens early.
    for n in 1 2 3; do echo data >"d/.hidden-file$n" && echo data >"d/visible$n"; done
    traced -o trace "$TUSKEL" d >out
    printf 'Error opening d/shown\n' >expected
    same_bytes out expected
    named_paths trace >named
    grep -q -x d/shown named
    ! grep -q '/\.' named || false
    ! grep -q 'hidden-' trace || false
    "$TUSKEL" d/.hidden-link d/.hidden-dir >out
    printf 'Error opening %s\n' d/.hidden-link d/.hidden-dir/x >expected
    same_bytes out expected
}

@test "an empty directory yields nothing" {
    mkdir -p empty/inner
    run --separate-stderr "$TUSKEL" empty empty/inner
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ -z "$stderr" ]
}

@test "denied listings and unreadable files are reported and the walk goes on" {
    mkdir -p p/locked p/open && ln -s nowhere p/open/x && ln -s nowhere p/locked/y
    echo secret >p/secret && echo public >p/public
    chmod 000 p/locked p/secret
    as_unprivileged "$PUBLIC_TUSKEL" p >out 2>err
    printf '%s\n' 'Error opening p/open/x' 'Error opening p/secret' 'Permission denied: p/locked' >expected
    sort out >sorted
    same_bytes sorted expected
    [ ! -s err ]
    # The denied listing is asked for once.
    unprivileged=()
    [ "$(id -u)" != 0 ] || unprivileged=(-u nobody)
    traced "${unprivileged[@]}" -e trace=openat,open -o trace "$PUBLIC_TUSKEL" p >/dev/null
    [ "$(grep -cE '"(p/)?locked"' trace)" -eq 1 ]
    as_unprivileged "$PUBLIC_TUSKEL" p/locked p/secret p/locked/y >out
    printf '%s\n' 'Permission denied: p/locked' 'Error opening p/secret' 'Error opening p/locked/y' >expected
    same_bytes out expected
}

@test "links are followed as find -L follows them, and loops end at once" {
    # l/self and l/up lead back into directories being walked; a and b lead
    # twice into t, which is no loop, so t is walked three times.
    mkdir -p r/l r/t
    ln -s . r/l/self && ln -s .. r/l/up && ln -s nowhere r/l/x
    ln -s nowhere r/t/f && ln -s t r/a && ln -s ../t r/l/b
    # The order of the opens is the serial walk's own (TUSKEL_JOBS=1); a walk
    # ahead opens in any order, and gives the same report.
    TUSKEL_JOBS=1 traced -o trace "$TUSKEL" r >/dev/null
    "$TUSKEL" r >out
    # find names each loop in a warning instead of listing it; tuskel
    # opens it once and lists nothing.
    LC_ALL=C find -L r -mindepth 1 -print 2>warnings >expected_order || :
    sed -n "s/^find: File system loop detected; '\(.*\)' is part of .*/\1/p" warnings | sort >loops
    [ "$(wc -l <loops)" -eq 2 ]
    visited_paths trace >order
    grep -v -x -F -f loops order >order_without_loops
    { echo r; cat expected_order; } >expected_without_loops
    same_bytes order_without_loops expected_without_loops
    grep -x -F -f loops order | sort >opened_loops
    same_bytes opened_loops loops
    find_order -L r -type l -printf 'Error opening %p\n' >expected
    same_bytes out expected
    [ "$(grep -c '/f$' out)" -eq 3 ]
}

@test "FIFOs and devices are probed without waiting, and what they fail to give is no error" {
    mkfifo quiet busy
    exec 7<>busy  # a writer that never writes: a blocking read would wait forever
    devices=(/dev/null /dev/zero)
    # A device that refuses the read itself: every record of the kernel's
    # log is longer than one byte. Only root may read it everywhere, and
    # only where the system has it (a fresh system in a chroot may not).
    if [ "$(id -u)" = 0 ] && { exec 8</dev/kmsg; } 2>/dev/null; then
        exec 8<&-
        devices+=(/dev/kmsg)
    fi
    for path in quiet busy "${devices[@]}"; do
        run --separate-stderr timeout 10 "$TUSKEL" "$path"
        [ "$status" -eq 0 ] || { echo "$path: status $status"; false; }
        [ -z "$output" ]
        [ -z "$stderr" ]
    done
    # A FIFO has no position, so the byte read is the next one waiting.
    printf abc >&7
    timeout 10 "$TUSKEL" busy
    read -r -t 1 -N 2 rest <&7
    [ "$rest" = bc ]
    exec 7>&-
}

@test "no storage for a child path: the check is reported and standard output flushed after it" {
    [ -z "$SANITIZED" ] || skip "the sanitizers own malloc, so the failing one cannot be preloaded"
    mkdir d && entry=$(printf 'e%.0s' $(seq 150)) && touch "d/$entry"
    run env LD_PRELOAD="$FAIL_MALLOC" FAIL_MALLOC_SIZE=$((1 + 1 + 150 + 1)) \
        sh -c '"$0" missing d missing-too >both 2>&1' "$TUSKEL"
    [ "$status" -eq 255 ]
    storage_report expected
    printf 'Error opening missing\n' >>expected
    same_bytes both expected
}

@test "each file costs one read-only open that cannot wait, one read at byte 1234 and a close" {
    mkdir f
    : >f/empty
    head -c 1234 /dev/zero >f/short
    { head -c 1234 /dev/zero; printf Z; } >f/exact
    { head -c 1234 /dev/zero; printf Yrest; } >f/long
    # The calls of each probe in the serial walk's order (TUSKEL_JOBS=1); the
    # differential checks a walk ahead's probes for the same, in any order.
    TUSKEL_JOBS=1 traced -o all_threads "$TUSKEL" f >out
    single_thread all_threads >trace
    [ ! -s out ]
    # A status query of a file only where the listing gives no types.
    queries=4
    [ "$ENTRY_TYPES" != listed ] || queries=0
    # Below the listing's descriptor: the status queries, and the three
    # calls of every probe, in order, with nothing else on its descriptor.
    awk -v queries="$queries" '
        /^openat\(AT_FDCWD, "f", .*O_DIRECTORY/ { listing = $NF; next }
        listing == "" || /AT_EMPTY_PATH/ { next }
        want == "" && $0 ~ "^newfstatat\\(" listing ", \"" { stats++; next }
        want == "" && $0 ~ "^openat\\(" listing ", \"" {
            if ($0 ~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC/ || $0 !~ /O_RDONLY/) { print "not read-only: " $0; bad = 1 }
            if ($0 !~ /O_NONBLOCK/ || $0 !~ /O_NOCTTY/) { print "may wait or take a terminal: " $0; bad = 1 }
            fd = $NF; want = "read"; probes++; next
        }
        want == "read" {
            if ($0 !~ "^pread64\\(" fd ", .*, 1, 1234\\) += [01]$") { print "not one read at 1234: " $0; bad = 1 }
            want = "close"; next
        }
        want == "close" {
            if ($0 !~ "^close\\(" fd "\\) += 0$") { print "not closed: " $0; bad = 1 }
            want = ""; next
        }
        END {
            if (probes != 4) { print probes " probes"; bad = 1 }
            if (stats != queries) { print stats " status queries of files, not " queries; bad = 1 }
            exit bad
        }
    ' trace
    grep -q '^pread64([0-9]*, "Z", 1, 1234) *= 1$' trace
    grep -q '^pread64([0-9]*, "Y", 1, 1234) *= 1$' trace
    [ "$(grep -c '^pread64([0-9]*, "", 1, 1234) *= 0$' trace)" -eq 2 ]
    # Nothing is ever opened for writing, created, renamed or removed.
    ! grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|^(unlink|rename|mkdir|rmdir|truncate|ftruncate|link|symlink|chmod|chown)' trace
}

@test "the identification text is in the binary" {
    months='(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)'
    LC_ALL=C grep -a -q -E "^This is tuskel development release $months [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.\$" "$TUSKEL"
}

@test "lost output is an error: a message and status 1" {
    mkdir d && ln -s nowhere d/x
    for count in 1 1000; do
        run --separate-stderr sh -c 'for i in $(seq "$1"); do set -- "$@" d; done; shift; exec "$0" "$@" >/dev/full' "$TUSKEL" "$count"
        [ "$status" -eq 1 ]
        [ "$stderr" = "Error writing standard output: No space left on device" ]
    done
    # Nothing to say, nothing lost.
    run --separate-stderr sh -c 'exec "$0" /dev/null >/dev/full' "$TUSKEL"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
}

# Compares tuskel's report on the given paths with that of a walk that looks
# every path up in full; both run as nobody when $UNPRIVILEGED is set.
same_as_full_paths() {
    local runner=() program=$TUSKEL
    [ -z "${UNPRIVILEGED:-}" ] || { runner=(as_unprivileged); program=$PUBLIC_TUSKEL; }
    cp "$SOURCE_DIR/tests/full_path_walk.py" "$PUBLIC_BIN/"
    # The system's python3: another user may not reach one of root's own.
    "${runner[@]}" /usr/bin/python3 "$PUBLIC_BIN/full_path_walk.py" "$@" >expected
    "${runner[@]}" "$program" "$@" >out
    same_bytes out expected
}

@test "a directory that can be listed but not searched: its entries fail as their full paths fail" {
    mkdir -p r/listed-only/sub r/listed-only/other r/open/sub
    echo data >r/listed-only/file && ln -s nowhere r/open/sub/x
    chmod 444 r/listed-only
    for argument in r/listed-only r/listed-only/sub r; do
        UNPRIVILEGED=1 same_as_full_paths "$argument"
    done
    grep -q -x 'Error opening r/listed-only/sub' out
}

# bats test_tags=mount_table
@test "links count as in a lookup of the whole path: the 41st on the way fails" {
    # d1/next leads to d2, d2/next to d3 and so on: below t/d1 the path
    # that passes through 41 links is the one that fails, as arguments
    # with links of their own reach it sooner.
    mkdir t
    for i in $(seq 42); do mkdir "t/d$i" && echo data >"t/d$i/f"; done
    for i in $(seq 41); do ln -s "../d$((i + 1))" "t/d$i/next"; done
    ln -s t lt
    hops=$(printf '/next%.0s' $(seq 41))
    while read -r argument; do
        same_as_full_paths "$argument"
        # The fixture does reach the limit.
        grep -q "^Error opening .*${hops#/next}$" expected
    done <<CASES
t
t/d1/next
t/d1/next/next/next
t/d1${hops%/next}
lt
lt/d2
lt/d1${hops%/next/next}
CASES
}

@test "a path of 4096 bytes or more fails without a system call; one byte less is walked" {
    # A chain of directories to 4,017 bytes, then entries whose paths have
    # 4,094 to 4,097 bytes: files, and directories holding a file.
    python3 - <<'MAKE'
import os
path = "p"
os.mkdir(path)
for level in range(16):
    path += "/" + "%02d" % level + "c" * 248
    os.mkdir(path)
at = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
for length in range(4094, 4098):
    for kind in ("file", "dir"):
        stem = "%s%d-" % (kind, length)
        entry = stem + "x" * (length - len(path) - 1 - len(stem))
        if kind == "file":
            with open(os.open(entry, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at), "wb") as out:
                out.write(b"x" * 2000)
        else:
            os.mkdir(entry, dir_fd=at)
            inner = os.open(entry, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(os.open("x", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=inner))
            os.close(inner)
os.close(at)
with open("deepest", "w") as out:
    out.write(path)
MAKE
    deepest=$(cat deepest)
    traced -o trace "$TUSKEL" p >out
    python3 "$SOURCE_DIR/tests/full_path_walk.py" p >expected
    same_bytes out expected
    # What fails is beyond the limit, and what is below it is walked.
    grep -q "^Error opening $deepest/file4096-x*\$" out
    grep -q "^Error opening $deepest/dir4096-x*\$" out
    grep -q "^Error opening $deepest/dir4095-x*/x\$" out
    ! grep -q -e file4095 -e "dir4094-x*\$" out || false
    named_paths trace >named
    grep -q "/file4095-x*\$" named
    [ -z "$(awk 'length($0) >= 4096' named)" ]
    # No call that looks a path up names them (the listings and the report do).
    ! grep -E '^[0-9]+ +[a-z0-9]*(open|stat|access|readlink)[a-z0-9]*\(' trace | grep -q -e 4096- -e 4097- || false
    # Arguments of those lengths.
    same_as_full_paths "$deepest"/file4095-* "$deepest"/file4096-* "$deepest"/dir4095-*
    [ "$(wc -l <out)" -eq 2 ]
}

@test "a probe of the walk's own terminal from a background job fails at once instead of stopping it" {
    # The job runs in a session whose controlling terminal is a new
    # pseudo-terminal, in a process group of its own, and walks a link to
    # that terminal. Reading it from there stops a job unless SIGTTIN is
    # ignored.
    mkdir tty
    run --separate-stderr timeout 30 python3 - "$TUSKEL" <<'JOB'
import os, pty, signal, sys
pid, master = pty.fork()
if pid == 0:
    os.symlink(os.ttyname(0), "tty/term")
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        out = os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(out, 1)
        os.dup2(out, 2)
        os.execv(sys.argv[1], [sys.argv[1], "tty"])
    # Both sides set the group so that neither order races; once the job
    # has exec'd the kernel refuses this with EACCES, its own call made.
    try:
        os.setpgid(job, job)
    except PermissionError:
        pass
    _, status = os.waitpid(job, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        print("stopped by", signal.Signals(os.WSTOPSIG(status)).name, flush=True)
        os.kill(job, signal.SIGKILL)
        os._exit(2)
    # Flushed by hand: _exit does not, and this stream was buffered for
    # whatever standard output was when Python started.
    print("status", os.waitstatus_to_exitcode(status), flush=True)
    os._exit(0)
output = b""
while True:
    try:
        chunk = os.read(master, 1024)
    except OSError:
        break
    if not chunk:
        break
    output += chunk
os.waitpid(pid, 0)
sys.stdout.write(output.decode().replace("\r", ""))
JOB
    echo "the job's report: $output"
    [ "$status" -eq 0 ]
    [ "$output" = "status 0" ]
    [ -L tty/term ]
    [ ! -s out ]
}

#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Costs that do not depend on the machine: system calls per file, and peak
# memory however wide or deep the tree.

load helpers

# Calls of one run, from strace -c over all threads: the total, or those of
# one system call.
syscalls() {
    local call=$1
    shift
    traced -c -o calls "$TUSKEL" "$@" >/dev/null
    awk -v call="$call" '$NF == call { calls = $4 } END { print calls + 0 }' calls
}

# Directories of 0 to 2,000 entries, some nested, with files on both sides
# of byte 1234 and a dangling link in each, in t.
make_counted_tree() {
    for d in $(seq 0 25); do
        mkdir -p "t/$((d % 5))/$d"
        for f in $(seq 0 $((d * d * 3))); do printf '%*s' $((f * 97 % 3000)) '' >"t/$((d % 5))/$d/f$f"; done
        ln -s nowhere "t/$((d % 5))/$d/dangling"
    done
}

# Calls of one run with TUSKEL_JOBS=$1, counted by the kernel as they are
# made, over all threads: nothing slows the calls, as strace would.
counted_calls() {
    local jobs=$1
    shift
    TUSKEL_JOBS=$jobs perf stat -x, -e raw_syscalls:sys_enter -o counted -- "$TUSKEL" "$@" >/dev/null
    awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 }' counted
}

@test "at most 4 system calls per file, its share of the listings included, where listings give entry types" {
    # The serial walk's calls (TUSKEL_JOBS=1): under strace every call is
    # slow, and the host's own choice would go ahead (see the next test).
    export TUSKEL_JOBS=1
    make_counted_tree
    files=$(find t ! -type d | wc -l)
    links=$(find t -type l | wc -l)
    directories=$(find t -type d | wc -l)
    startup=$(syscalls total)
    total=$(syscalls total t)
    echo "$total calls for $files files and $directories directories; $startup to start and stop"
    [ $((total - startup)) -le $((4 * files)) ]
    # A regular file gets no status query: the listing says what it is.
    # Each directory has its fstat and at most one query, each link one,
    # and the argument's check for links one.
    queries=$(( $(syscalls newfstatat t) - $(syscalls newfstatat) ))
    echo "$queries status queries"
    [ "$queries" -le $((2 * directories + links + 1)) ]
}

@test "on a warm tree the host's own choice costs at most 0.2 system calls a path more than the serial walk" {
    [ -z "$SANITIZED" ] || skip "a sanitizer build makes calls of its own"
    make_counted_tree
    paths=$(find t -mindepth 1 | wc -l)
    counted_calls 1 t >/dev/null 2>&1 || skip "the kernel's count of calls cannot be read here (perf needs root)"
    counted_calls 1 t >/dev/null  # and once more, so that the tree is warm
    serial=$(counted_calls 1 t)
    chosen=$(counted_calls "" t)
    echo "$chosen calls as the host chooses, $serial serial, for $paths paths"
    [ -n "$serial" ]
    [ -n "$chosen" ]
    [ $(((chosen - serial) * 5)) -le "$paths" ]
}

# The bounds of peak memory in KiB, by TUSKEL_JOBS: the serial walk's, and
# that of a walk ahead, as the host chooses or forced, with few jobs in
# flight and with the most there may be.
memory_bounds=(
    "1 4096"
    "8 8192"
    "auto 8192"
    "1024 8192"
)

@test "peak memory stays under 4 MiB serially and 8 MiB with a walk ahead: 200,000 entries in one directory, a chain 1,000 deep, 1,000 levels of 120 long names" {
    [ -z "$SANITIZED" ] || skip "sanitizer builds keep shadow memory"
    mkdir wide && (cd wide && seq -f 'entry%06g' 200000 | xargs touch)
    path=deep
    for _ in $(seq 1000); do path=$path/d; done
    mkdir -p "$path" && touch "$path/file"
    # Names of 200 bytes at every level, the levels chained by short names
    # so that every path stays within the system's limit.
    python3 - <<'MAKE'
import os
os.mkdir("deepwide")
fd = os.open("deepwide", os.O_RDONLY)
for level in range(1000):
    for i in range(120):
        os.close(os.open("%03d" % i + "n" * 197, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    os.mkdir("d", dir_fd=fd)
    inner = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
MAKE
    for row in "${memory_bounds[@]}"; do
        read -r jobs bound <<<"$row"
        for tree in wide deep deepwide; do
            with_jobs "$jobs" /usr/bin/time -f %M -o peak "$TUSKEL" "$tree" >out
            echo "TUSKEL_JOBS=$jobs, $tree: $(cat peak) KiB"
            [ ! -s out ]
            [ "$(cat peak)" -le "$bound" ]
        done
    done
}

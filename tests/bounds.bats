#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Costs that do not depend on the machine: system calls per file and per
# directory, and peak memory however wide or deep the tree.

load helpers

# Total system calls of one run, from strace -c.
syscalls() {
    traced -f -c -o calls "$TUSKEL" "$@" >/dev/null
    awk '$NF == "total" { print $4 }' calls
}

@test "at most 5 system calls per probed file and 8 per directory" {
    # Directories of 0 to 2,000 entries, some nested, with files on both
    # sides of byte 1234 and a dangling link or two.
    for d in $(seq 0 25); do
        mkdir -p "t/$((d % 5))/$d"
        for f in $(seq 0 $((d * d * 3))); do printf '%*s' $((f * 97 % 3000)) '' >"t/$((d % 5))/$d/f$f"; done
        ln -s nowhere "t/$((d % 5))/$d/dangling"
    done
    files=$(find t ! -type d | wc -l)
    directories=$(find t -type d | wc -l)
    startup=$(syscalls)
    total=$(syscalls t)
    echo "$total calls for $files files and $directories directories; $startup to start and stop"
    [ $((total - startup)) -le $((5 * files + 8 * directories)) ]
    # Once each directory has had its eight, the probes take four a file.
    per_file=$(( (total - startup - 8 * directories) ))
    [ "$per_file" -le $((4 * files)) ]
}

@test "peak memory stays under 4 MiB for 200,000 entries in one directory and a chain 1,000 deep" {
    [ -z "$SANITIZED" ] || skip "sanitizer builds keep shadow memory"
    mkdir wide && (cd wide && seq -f 'entry%06g' 200000 | xargs touch)
    path=deep
    for _ in $(seq 1000); do path=$path/d; done
    mkdir -p "$path" && touch "$path/file"
    for tree in wide deep; do
        /usr/bin/time -f %M -o peak "$TUSKEL" "$tree" >/dev/null
        echo "$tree: $(cat peak) KiB"
        [ "$(cat peak)" -le 4096 ]
    done
}

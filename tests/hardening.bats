#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The hardening of the built program, read from its ELF headers, dynamic
# section, imported symbols and code.

load helpers

hardened_only() {
    [ "$HARDENED" = 1 ] || skip "this build is not hardened (TUSKEL_HARDEN off, a Debug build or not ELF)"
}

# The symbols the binary takes from shared libraries, one a line, without
# their versions.
imported_symbols() {
    readelf --dyn-syms --wide "$TUSKEL" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }'
}

# The directories binary $1 names for the dynamic linker to look in for its
# libraries (its RPATH or RUNPATH), one a line.
library_search_path() {
    readelf --dynamic "$1" | sed -n 's/.*(R\(UN\)\{0,1\}PATH) *Library r[a-z]*path: \[\(.*\)\]$/\2/p' | tr ':' '\n'
}

@test "no library search path of the programs is taken from the directory they are started in" {
    # An empty or relative entry is looked in from the current directory: a
    # walk started in a tree would load a library planted there.
    local binary
    for binary in "$TUSKEL" ${TUSKEL_MPI:+"$TUSKEL_MPI"}; do
        echo "$binary: $(library_search_path "$binary" | paste -s -d :)"
        ! library_search_path "$binary" | grep -v -E '^(/|\$ORIGIN(/|$))' || false
    done
}

@test "the program is position independent, bound at start, read-only after relocation, stack protected" {
    hardened_only
    readelf --file-header "$TUSKEL" | grep -q -E '^ *Type: +DYN '
    readelf --dynamic "$TUSKEL" >dynamic
    grep -q -E '\(FLAGS_1\) +Flags:.* PIE' dynamic
    grep -q -E '\(BIND_NOW\)|\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' dynamic
    readelf --program-headers --wide "$TUSKEL" | grep -q -E '^ *GNU_RELRO '
    # probe_file's byte, whose address is taken, is guarded by a canary.
    imported_symbols | grep -q -x __stack_chk_fail
}

@test "on x86 the program marks its indirect branch targets" {
    hardened_only
    readelf --file-header "$TUSKEL" | grep -q -E '^ *Machine: .*X86-64|^ *Machine: .*80386' ||
        skip "branch target marks exist on x86 only"
    # main is called through a pointer by the C library's start-up code.
    # A stripped binary (a Debian package's) names it no more: on x86-64
    # _start, at the entry point, passes its address to the C library.
    local main=main entry
    if ! objdump --syms "$TUSKEL" | grep -q -E '\smain$'; then
        readelf --file-header "$TUSKEL" | grep -q -E '^ *Machine: .*X86-64' ||
            skip "a stripped 32-bit binary: main is not found"
        entry=$(readelf --file-header "$TUSKEL" | awk '/Entry point address:/ { print $4 }')
        main=0x$(objdump --disassemble --start-address="$entry" --stop-address=$((entry + 64)) "$TUSKEL" |
            sed -n -E 's/.*\slea\s.*\(%rip\),%rdi\s+# ([0-9a-f]+).*/\1/p' | head -n 1)
        [ "$main" != 0x ]
        echo "main at $main"
        objdump --disassemble --start-address="$main" --stop-address=$((main + 4)) "$TUSKEL" |
            grep -q -E '\sendbr64$'
        return
    fi
    objdump --disassemble=main "$TUSKEL" | grep -A1 -E '<main>:$' | grep -q -E '\sendbr(64|32)$'
}

@test "the C library calls whose buffers or formats can be checked are called in their checked forms" {
    hardened_only
    [ -z "$SANITIZED" ] || skip "a sanitizer build leaves the checked forms out: they would hide calls from it"
    imported_symbols >imports
    # plain form, checked form, the lowest _FORTIFY_SOURCE level that checks
    # it, whether the plain form may remain, the compilers whose C++ gets the
    # checked form. The child path is copied and appended into a block whose
    # size is known only at run time, which only level 3 checks. memcpy also
    # copies a listed name into a slot of the walk ahead's pool, whose size
    # no compiler can know at the call: the plain form remains there. The C
    # library checks printf and its kin only through a builtin that g++ has
    # and clang++ lacks.
    local rows=(
        "strcpy __strcpy_chk 3 no GNU Clang"
        "memcpy __memcpy_chk 3 yes GNU Clang"
        "printf __printf_chk 1 no GNU"
        "fprintf __fprintf_chk 1 no GNU"
    )
    local plain checked level plain_remains compilers
    for row in "${rows[@]}"; do
        read -r plain checked level plain_remains compilers <<<"$row"
        [ "$FORTIFY_LEVEL" -ge "$level" ] && [[ " $compilers " == *" $CXX_COMPILER_ID "* ]] || continue
        echo "$plain: $checked"
        grep -q -x "$checked" imports
        [ "$plain_remains" = yes ] || ! grep -q -x "$plain" imports || false
    done
}

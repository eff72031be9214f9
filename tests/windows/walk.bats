#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The Windows build under wine: drive paths, the hidden attribute, the path
# length limit, devices and pipes, sharing, text streams and the reports.
# A name with a control character in it is listed but can never be opened
# (no short name names it), so $MARK marks an entry whose path the output
# must show.

load helpers

@test "arguments are paths, taken verbatim and in order; wildcards name nothing" {
    tuskel
    printed
    # Directories whose names are patterns are probed, not walked.
    mkdir 'w*' 'q?' && touch "w*/$MARK" "q?/$MARK"
    args=(-h '/?' '%s%n' 'with space' missing a a 'w*' 'q?' '*' 'missing\')
    tuskel "${args[@]}"
    printed "${args[@]/#/Error opening }"
}

@test "a child path gets a slash unless the path ends in one, and none after a bare drive" {
    # The drive's root holds only d, which holds only the mark, written e.
    mkdir -p drive/d && touch "drive/d/$MARK"
    map_drive t drive
    while read -r argument child; do
        tuskel "$argument"
        printed "Error opening ${child%e}$MARK" || { echo "for $argument"; false; }
    done <<'CASES'
t:/ t:/d/e
t:\ t:\/d/e
t: t:d/e
t:/d t:/d/e
t:/d/ t:/d/e
t:/d// t:/d//e
t:\d\ t:\d\/e
t:d\ t:d\/e
drive\d\ drive\d\/e
drive/d drive/d/e
CASES
}

@test "a bare drive walks the drive's current directory, and its children name what was listed" {
    # The root's own inner holds nothing that could be reported.
    mkdir -p drive/cur/inner drive/inner && touch "drive/cur/inner/$MARK"
    map_drive s drive
    # Wine takes the working directory for that drive's current directory.
    cd drive/cur
    tuskel s:
    printed "Error opening s:inner/$MARK"
}

@test "an empty drive root is an empty listing" {
    mkdir empty
    map_drive u empty
    tuskel u:/ 'u:\' u:
    printed
}

@test "the hidden attribute hides, a leading dot does not; system and read-only files are read" {
    mkdir -p d/hidden-dir
    for entry in visible:A .dot:D system:S read-only:R hidden:H hidden-system:X hidden-dir/inner:I; do
        marked "d/${entry%:*}" "${entry#*:}"
    done
    for entry in system:4 read-only:1 hidden:2 hidden-system:6 hidden-dir:2; do
        helper attributes "d\\${entry%:*}" "${entry#*:}"
    done
    tuskel_reads d
    printed
    sort bytes >read
    printf '%s\n' A D R S >expected
    same_bytes read expected
    # Named, they are visited.
    tuskel_reads d/hidden d/hidden-dir
    printed
    printf '%s\n' H I >expected
    same_bytes bytes expected
}

@test "each probed file gets one read of one byte at offset 1234" {
    mkdir f
    : >f/empty
    head -c 1234 /dev/zero >f/short
    marked f/exact Z
    { head -c 1234 /dev/zero; printf Yrest; } >f/long
    tuskel_reads f
    printed
    sort bytes >read
    printf '%s\n' '' '' Y Z >expected
    same_bytes read expected
}

@test "paths of 260 UTF-16 code units or more are refused, 259 are not" {
    # d is 257 characters long; d/f is 259, d//f 260. Wine itself refuses
    # 261 and more. e is as long, and holds a directory whose path is 259
    # characters and one whose path is 260.
    d=$(printf 'a%.0s' $(seq 200))/$(printf 'b%.0s' $(seq 56))
    e=$(printf 'a%.0s' $(seq 200))/$(printf 'c%.0s' $(seq 56))
    mkdir -p "$d/sub" "$e/x" "$e/yy" && marked "$d/f" L && touch "$d/sub/e?" && marked "$e/x/f" X && marked "$e/yy/f" Y
    [ "${#d}" -eq 257 ]
    [ "${#e}" -eq 257 ]
    # D stands for d, E for e; - for nothing.
    while read -r argument read reported; do
        argument=${argument//D/$d} && argument=${argument//E/$e}
        tuskel_reads "$argument"
        reported=${reported//D/$d} && reported=${reported//E/$e}
        IFS=, read -r -a paths <<<"$reported"
        [ "$reported" != - ] || paths=()
        printed_in_any_order "${paths[@]/#/Error opening }" || { echo "for $argument"; false; }
        [ "$read" != - ] || read=
        [ "$(cat bytes)" = "$read" ] || { echo "for $argument: read $(cat bytes)"; false; }
    done <<'CASES'
D/f L -
D//f - D//f
D L D/sub
D/ L D/sub
D// - D//f,D//sub
D/// - D///
E/x - E/x/f
E/yy - E/yy
CASES
    # 104 characters in 304 bytes of UTF-8: well within the limit, which
    # counts what the system counts.
    u=$(printf '語%.0s' $(seq 50))
    mkdir -p "$u/$u" && marked "$u/$u/ab" U
    [ "$(printf %s "$u/$u/ab" | wc -m)" -eq 104 ]
    [ "$(printf %s "$u/$u/ab" | wc -c)" -eq 304 ]
    tuskel_reads "$u" "$u/$u/ab"
    printed
    printf '%s\n' U U >expected
    same_bytes bytes expected
}

@test "the system directory named is the one read, by the 32-bit build too" {
    # A 32-bit program on 64-bit Windows is shown SysWOW64 where it names
    # System32, unless it turns that off. In the prefix's own C: drive.
    windows=$WINEPREFIX/drive_c/windows
    make_outside "$windows/system32/tuskel-test"
    make_outside "$windows/syswow64/tuskel-test"
    marked "$windows/system32/tuskel-test/both" S && marked "$windows/system32/tuskel-test/here" H
    marked "$windows/syswow64/tuskel-test/both" W && marked "$windows/syswow64/tuskel-test/there" T
    tuskel_reads 'C:\windows\system32\tuskel-test' 'C:\windows\system32\tuskel-test\both' \
        '\\?\C:\windows\system32\tuskel-test\both' 'C:\windows\system32\tuskel-test\there'
    printed 'Error opening C:\windows\system32\tuskel-test\there'
    sort bytes >read
    printf '%s\n' H S S S >expected
    same_bytes read expected
}

@test "devices and pipes are probed without waiting" {
    mkfifo fifo && mkdir d
    for path in NUL nul 'd\nul' fifo; do
        tuskel "$path" || { echo "$path: status $?"; false; }
        printed || { echo "for $path"; false; }
    done
    # A pipe whose server never writes: the read is given up.
    pipe='\\.\pipe\tuskel-test-'$$
    start_helper ready pipe "$pipe"
    tuskel "$pipe"
    printed
    release
    helper_said connected
    # The console is opened but never read; a read would wait for a key.
    # Once in CI, in a great many runs, the program could not open the
    # console of its pseudo-terminal ("Error opening CON" and nothing else);
    # in several hundred runs here, loaded and not, it always could. So that
    # outcome is taken for wine's console not being there yet: the run is
    # made again, at most twice, and said. A program that never opens it
    # still fails, and one that reads it is stopped by the timeout.
    local try
    for try in 1 2 3; do
        script -qec "timeout 20 wine '$TUSKEL' CON >out 2>err" /dev/null </dev/null >/dev/null
        [ "$try" -lt 3 ] && [ "$(cat out err)" = $'Error opening CON\r' ] || break
        echo "# the console could not be opened (run $try); running again" >&3
    done
    printed
}

@test "a file another program holds without sharing reading cannot be opened" {
    mkdir d && marked d/free F && marked d/held H
    start_helper held hold 'd\held'
    tuskel_reads d
    printed 'Error opening d/held'
    printf '%s\n' F >expected
    same_bytes bytes expected
    release
    tuskel_reads d
    printed
    sort bytes >read
    printf '%s\n' F H >expected
    same_bytes read expected
}

@test "unreadable directories and files are reported and the walk goes on" {
    mkdir -p p/locked p/open && touch "p/open/$MARK" && echo secret >p/secret && echo public >p/public
    chmod 000 p/locked p/secret
    tuskel_unprivileged p
    printed_in_any_order "Error opening p/open/$MARK" 'Error opening p/secret' 'Permission denied: p/locked'
}

@test "names outside the ANSI code page can be opened again" {
    mkdir -p 'd/日本' && touch "d/日本/$MARK" && marked 'd/語.txt' J
    tuskel_reads d '日本/missing'
    printed "Error opening d/日本/$MARK" 'Error opening 日本/missing'
    printf '%s\n' J >expected
    same_bytes bytes expected
}

@test "on a console, paths show as their characters, both streams in order; redirected, UTF-8" {
    # The read of é fails, and is said on standard error between the two
    # lines of standard output.
    marked é E
    args=(missing-é é 日本-missing)
    status=0
    SHELL=/bin/bash script -qec "FAIL_READ=1 timeout 60 wine '$TUSKEL_FAIL_READ' ${args[*]}" /dev/null \
        </dev/null >screen || status=$?
    [ "$status" -eq 1 ]
    # What the terminal shows: a move right is as many spaces, other
    # control sequences and the line ends are left out.
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[a-zA-Z]//g; tr/\r//d' screen >shown
    [ "$(sed -n 1p shown)" = 'Error opening missing-é' ]
    sed -n 2p shown | grep -q -x -E 'Error reading é: .*[^ ]'
    [ "$(sed -n 3p shown)" = 'Error opening 日本-missing' ]
    [ "$(wc -l <shown)" -eq 3 ]
    wine_run out err env FAIL_READ=1 timeout 60 wine "$TUSKEL_FAIL_READ" "${args[@]}" || status=$?
    lines expected 'Error opening missing-é' 'Error opening 日本-missing'
    same_bytes out expected
    grep -q -x -E $'Error reading \xc3\xa9: .*[^ ]\r' err
}

# Names as a Windows user meets them on volumes that other systems wrote,
# made here on the Linux side, each file with its own byte at 1234.
@test "each listed entry is read as the file that was listed, whatever Windows makes of its name" {
    # Files in f, directories in d.
    mkdir -p f d/nul d/aux d/con d/lpt1 'd/col:' 'd/sub.' d/sub
    names=(nul nul.tar.gz 'nul ' aux aux.c com1 con con.txt 'conin$' lpt1 prn trail 'trail.' 'trail '
        ... .... ' ' '. ' 'a:' $'not\xffutf8')
    names=("${names[@]/#/f/}" d/nul/f d/aux/f d/con/f d/lpt1/f 'd/col:/f' 'd/sub./e' d/sub/e)
    markers=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh
    for i in "${!names[@]}"; do marked "${names[i]}" "${markers:i:1}"; done
    fold -w 1 <<<"${markers:0:${#names[@]}}" | sort >all
    # Without a console, and with one: con, con.txt and conin$ are files.
    for console in '' yes; do
        CONSOLE=$console tuskel_reads f d
        printed || { echo "console: ${console:-no}"; false; }
        sort bytes >read
        same_bytes read all || { echo "console: ${console:-no}"; false; }
    done
}

@test "a listed name that cannot name its entry: its short name if that names it alone, else an error" {
    # Wine lists a name that is not UTF-8 with U+FFFD for the bytes it cannot
    # convert. Alone, its short name names it; beside the file whose name
    # really has U+FFFD there, they share both names, and neither is read.
    # A name with a backslash in it would name a path.
    mkdir -p one two back/a
    marked one/$'x\xffy' O
    marked two/$'x\xffy' T && marked two/x$'\xef\xbf\xbd'y R
    marked back/'a\b' B && marked back/a/b A
    tuskel_reads one two back
    printed_in_any_order 'Error opening two/x�y' 'Error opening two/x�y' 'Error opening back/a\b'
    sort bytes >read
    printf '%s\n' A O >expected
    same_bytes read expected
}

@test "a listed name the system refuses is looked up by its short name where that names it alone" {
    # Other systems write names that no Windows name may hold; each file
    # has its own byte, and a directory so named is walked. Beside clash<
    # stands a file whose name is clash<'s short name: no name names clash<
    # alone, so it cannot be read, and that file can.
    mkdir -p 'f/d|ir' s
    names=('a<b' 'c>d' 'e|f' 'g"h' 'w*' 'q?' '*' 'd|ir/in?')
    markers=ABCDEFGH
    for i in "${!names[@]}"; do marked "f/${names[i]}" "${markers:i:1}"; done
    marked 's/clash<' K
    short=$(helper short s | tr -d '\r' | awk -F '\t' '$2 == "clash<" { print $1 }')
    [ -n "$short" ]
    marked "s/$short" S
    # A control character is refused too, and wine gives it no short name.
    marked f/$'con\x01trol' X
    tuskel_reads f s
    printed_in_any_order "Error opening f/con"$'\x01'"trol" 'Error opening s/clash<'
    sort bytes >read
    printf '%s\n' A B C D E F G H S >expected
    same_bytes read expected
}

@test "a name's own LF is written as it stands, the report's lines end in CR LF, redirected and on a console" {
    # Names that another system wrote; none can be opened.
    mkdir d e && touch d/$'a\nb' e/$'\n\nends\n'
    tuskel d e missing
    printf 'Error opening d/a\nb\r\nError opening e/\n\nends\n\r\nError opening missing\r\n' >expected
    same_bytes out expected
    same_bytes err /dev/null
    # A console shows an LF as a line break, as it shows CR LF.
    SHELL=/bin/bash script -qec "timeout 60 wine '$TUSKEL' d e missing" /dev/null </dev/null >screen
    perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[a-zA-Z]//g; tr/\r//d' screen >shown
    printf '%s\n' 'Error opening d/a' b 'Error opening e/' '' ends '' 'Error opening missing' >expected
    same_bytes shown expected
}

@test "paths that begin with \\\\?\\ or \\\\.\\ are used as they stand, wildcards refused after that" {
    mkdir -p q/sub && marked q/real R && marked q/sub/inner I && marked 'q/trail.' D && marked q/trail T
    touch "q/$MARK"
    map_drive m .
    tuskel_reads '\\?\m:\q' '\\?\m:\q\real' '\\.\m:\q\real' '\\?\m:\q\trail.' '\\?\m:\q\*'
    printed_in_any_order "Error opening \\\\?\\m:\\q/$MARK" 'Error opening \\?\m:\q\*'
    sort bytes >read
    printf '%s\n' D D I R R R T >expected
    same_bytes read expected
    # The same prefixes with slashes, which the system takes for them too.
    tuskel_reads '//?/m:/q' '//?/m:/q/real' '//./m:/q/real' '/\?\m:\q\sub' '//?/m:/q/*' '//./m:/q/r?al'
    printed_in_any_order "Error opening //?/m:/q/$MARK" 'Error opening //?/m:/q/*' 'Error opening //./m:/q/r?al'
    sort bytes >read
    printf '%s\n' D I I R R R T >expected
    same_bytes read expected
    # Without, Windows' own rules apply to what was typed: "trail." is trail.
    tuskel_reads 'm:\q\trail.'
    printed
    [ "$(cat bytes)" = T ]
}

# Wine 8 cannot make a junction (setting a reparse point fails with
# ERROR_NOT_SUPPORTED) and makes no directory link (CreateSymbolicLinkA does
# nothing); it shows a Linux link to a directory as that directory, which
# stands in for both.
@test "directory links are followed, and a loop ends at once" {
    mkdir -p r/l r/t && touch "r/l/$MARK" "r/t/$MARK"
    ln -s . r/l/self && ln -s .. r/l/up && ln -s t r/a
    tuskel r
    # t is walked twice: through r/t and through r/a, which is no loop.
    printed_in_any_order "Error opening r/l/$MARK" "Error opening r/t/$MARK" "Error opening r/a/$MARK"
}

@test "directories that share a volume and file index are one only where their final paths are" {
    [ "$(id -u)" = 0 ] || skip "mounting needs root"
    # Wine gives each of these file systems the serial 0, and each root the
    # file index 1, its inode. Links back to outer and to d are loops.
    mount_tmpfs outer && marked outer/o O
    mount_tmpfs outer/inner && marked outer/inner/i I
    mount_tmpfs outer/inner/deeper && marked outer/inner/deeper/j J
    mount_tmpfs outer/beside && marked outer/beside/b B
    mkdir outer/inner/d && ln -s ../.. outer/inner/d/up && ln -s . outer/inner/d/self
    ln -s ../../beside outer/inner/deeper/over
    map_drive n .
    tuskel_reads 'n:\outer'
    printed
    sort bytes >read
    printf '%s\n' B B I J O >expected
    same_bytes read expected
}

@test "no storage for a child path: the exact report, status 255, standard output flushed" {
    mkdir d && entry=$(printf 'e%.0s' $(seq 150)) && touch "d/$entry"
    line=$(grep -n 'ALWAYS_ASSERT(name != NULL)' "$SOURCE_DIR/src/tuskel.cpp" | cut -d: -f1)
    status=0
    wine_run out err env FAIL_MALLOC_SIZE=$((1 + 1 + 150 + 1)) timeout 60 wine "$TUSKEL_FAIL_MALLOC" missing d \
        missing-too || status=$?
    [ "$status" -eq 255 ]
    lines expected 'Error opening missing'
    same_bytes out expected
    printf 'Assertion failed at src/tuskel.cpp line %d: name != NULL\r\nExiting due to signal SIGABRT\r\n' \
        "$line" >expected
    same_bytes err expected
}

@test "a listing that fails part way is said on standard error, the walk goes on, status 1" {
    mkdir d && touch d/a$'\x01' d/b$'\x01' d/c$'\x01'
    # The first counted reading yields "..", the second the first entry, and
    # so on: failing at call N leaves N - 2 entries read, whichever they are.
    for fail_at in 2 3 4; do
        status=0
        wine_run out err env FAIL_LIST_NEXT="$fail_at" timeout 60 wine "$TUSKEL_FAIL_LIST_NEXT" d missing || status=$?
        [ "$status" -eq 1 ] || { echo "failing at $fail_at: status $status"; false; }
        [ "$(grep -c -x -E $'Error opening d/[abc]\x01\r' out)" -eq $((fail_at - 2)) ]
        [ "$(tail -n 1 out)" = $'Error opening missing\r' ]
        [ "$(wc -l <out)" -eq $((fail_at - 1)) ]
        # The system's words, on one line ended by the stream's CR LF alone.
        grep -q -x -E $'Error reading directory d: [^\r]*[^\r ]\r' err
        [ "$(wc -l <err)" -eq 1 ]
    done
}

@test "a probe whose read fails is said on standard error, the walk goes on, status 1" {
    marked a A && marked b B && marked c C && : >empty
    # The second read, that of b, fails.
    status=0
    TUSKEL=$TUSKEL_FAIL_READ FAIL_READ=2 tuskel_reads a b c || status=$?
    [ "$status" -eq 1 ]
    [ ! -s out ]
    # The system's words, on one line ended by the stream's CR LF alone.
    grep -q -x -E $'Error reading b: [^\r]*[^\r ]\r' err
    [ "$(wc -l <err)" -eq 1 ]
    printf '%s\n' A C >expected
    same_bytes bytes expected
    # A device's read stays a best effort, and a file that ends before the
    # byte has nothing to give: neither is a failure.
    wine_run out err env FAIL_READ=1 timeout 60 wine "$TUSKEL_FAIL_READ" NUL empty
    printed
}

@test "lost output is an error: a message and status 1" {
    run sh -c 'exec timeout 60 wine "$0" missing >/dev/full 2>err' "$TUSKEL"
    [ "$status" -eq 1 ]
    # Wine writes every line as it comes, so the reason is that of a write
    # that failed earlier; Windows itself reports it at the flush.
    grep -q -x -E $'Error writing standard output: (Input/output error|No space left on device)\r' err
    [ "$(wc -l <err)" -eq 1 ]
    # Nothing to say, nothing lost.
    run sh -c 'exec timeout 60 wine "$0" NUL >/dev/full 2>err' "$TUSKEL"
    [ "$status" -eq 0 ]
    [ ! -s err ]
}

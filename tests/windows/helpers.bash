# SPDX-License-Identifier: MIT
# Shared by the Windows test files: a scratch directory per test, drive
# letters that show scratch directories, and ways to run the program under
# test ($TUSKEL, a Windows executable) under wine. Standard output and
# standard error always go to separate files: wine writes each line as it
# comes, so the two could interleave in any order.

bats_require_minimum_version 1.5.0
source "${BASH_SOURCE[0]%/*}/../same_bytes.bash"

# A name that is listed but never opened: wine gives a name with a control
# character in it no short name, and the system refuses it.
MARK=$'e\x01'

setup() {
    # Under /tmp and open to all, so an unprivileged identity can walk it.
    SCRATCH=$(mktemp -d /tmp/tuskel-wine-test.XXXXXX)
    chmod 755 "$SCRATCH"
    cd "$SCRATCH" || return 1
    MAPPED=()
    BACKGROUND=()
    OUTSIDE=()
    MOUNTED=()
}

teardown() {
    local pid letter path i
    exec 4>&-
    for pid in "${BACKGROUND[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    for letter in "${MAPPED[@]}"; do rm -f "$WINEPREFIX/dosdevices/$letter:"; done
    for path in "${OUTSIDE[@]}"; do rm -rf "$path"; done
    for ((i = ${#MOUNTED[@]} - 1; i >= 0; --i)); do umount "${MOUNTED[i]}"; done
    cd /
    chmod -R u+rwx "$SCRATCH" 2>/dev/null
    rm -rf "$SCRATCH"
}

# Makes drive letter $1 show directory $2, for this test.
map_drive() {
    ln -sfn "$(realpath "$2")" "$WINEPREFIX/dosdevices/$1:"
    MAPPED+=("$1")
}

# Makes directory $1 outside the scratch directory (in the prefix's own
# C: drive, say), for this test.
make_outside() {
    mkdir "$1"
    OUTSIDE+=("$1")
}

# Mounts a tmpfs of its own on directory $1, for this test.
mount_tmpfs() {
    mkdir -p "$1"
    mount -t tmpfs tuskel-test "$1"
    MOUNTED+=("$1")
}

# Wine's own words when it could not start a program at all: none of the
# program ran. Seen once in a great many runs, on a loaded machine.
WINE_COULD_NOT_START='Application could not be started, or no application associated with the specified file.'

# Runs command "$@", which runs a program under wine, with standard output
# to file $1 and standard error to file $2, its status as the function's.
# A start that wine itself failed (its words on standard output, where no
# program under test says them) is made again, at most twice, and said on
# the test's output; anything else the program did stands as it is.
wine_run() {
    local out=$1 err=$2 status try
    shift 2
    for try in 1 2 3; do
        status=0
        "$@" >"$out" 2>"$err" || status=$?
        if [ "$status" -ne 0 ] && [ "$try" -lt 3 ] &&
            [ "$(head -n 1 "$out" | tr -d '\r')" = "$WINE_COULD_NOT_START" ]; then
            echo "# wine could not start a program ($(sed -n 2p "$out" | tr -d '\r')); starting it again" >&3
            continue
        fi
        return "$status"
    done
}

# Runs the helper program with the given arguments, its output and its
# status passed on.
helper() {
    local status=0
    wine_run helper-run.out helper-run.err wine "$HELPER" "$@" || status=$?
    cat helper-run.out && cat helper-run.err >&2 && rm -f helper-run.out helper-run.err
    return "$status"
}

# Runs the program on the arguments, given a minute: standard output in
# ./out, standard error in ./err, its status as the function's.
tuskel() {
    wine_run out err timeout 60 wine "$TUSKEL" "$@"
}

# Like tuskel, and writes to ./bytes what each read at byte 1234 got, one
# line per read in the order made: the byte, or nothing for a file that
# ends before it. Wine reads a file with pread, in the program's own process.
# Each thread gets a trace file of its own, so that no call is split in two
# by another thread's. With CONSOLE set, the program has a terminal for its
# console, as when it is started from one.
tuskel_reads() {
    local status=0 run=(timeout 60 strace -ff --seccomp-bpf -e trace=pread64 -o trace wine "$TUSKEL" "$@")
    rm -f trace.*
    if [ -n "${CONSOLE:-}" ]; then
        SHELL=/bin/bash script -qec "$(printf '%q ' "${run[@]}") >out 2>err" /dev/null </dev/null >/dev/null || status=$?
    else
        wine_run out err "${run[@]}" || status=$?
    fi
    cat trace.* | sed -n 's/^pread64([0-9]*, "\(.*\)", 1, 1234) *= [01]$/\1/p' >bytes
    return "$status"
}

# Writes file $1 whose byte at offset 1234 is $2.
marked() {
    { head -c 1234 /dev/zero; printf %s "$2"; } >"$1"
}

# Writes the lines given, each ended by CR LF as a text stream ends them,
# to file $1.
lines() {
    local file=$1
    shift
    : >"$file"
    [ "$#" -eq 0 ] || printf '%s\r\n' "$@" >"$file"
}

# Fails unless the program printed exactly the given lines, in that order,
# and nothing on standard error.
printed() {
    lines expected "$@"
    same_bytes out expected && same_bytes err /dev/null
}

# Like printed, for lines that may come in any order: the listing's order is
# the file system's.
printed_in_any_order() {
    lines expected "$@"
    sort expected >expected.sorted
    sort out >out.sorted
    same_bytes out.sorted expected.sorted && same_bytes err /dev/null
}

# Starts the helper program in the background with the given arguments and
# waits until it has said $1 (its first output line); its input stays open
# until release is called, and its output goes on to ./helper.out.
start_helper() {
    local word=$1
    shift
    mkfifo helper.in
    wine "$HELPER" "$@" <helper.in >helper.out 2>&1 3>&- &
    BACKGROUND+=("$!")
    exec 4>helper.in
    for _ in $(seq 200); do
        helper_said "$word" && return 0
        sleep 0.1
    done
    echo "the helper never said $word:"
    cat helper.out
    return 1
}

# Whether the helper has said line $1 (its lines end in CR LF).
helper_said() {
    tr -d '\r' <helper.out 2>/dev/null | grep -q -x "$1"
}

# Ends the helper's input, and so the helper, and waits for it.
release() {
    exec 4>&-
    wait "${BACKGROUND[-1]}"
}

# Runs the program as nobody when we are root (root ignores permissions), in
# nobody's own wine prefix; as anyone else, as that user.
tuskel_unprivileged() {
    if [ "$(id -u)" != 0 ]; then
        tuskel "$@"
        return
    fi
    local prefix
    prefix=$("$PREFIX_SCRIPT" nobody-prefix "$WINEPREFIX")
    # A copy nobody can run, wherever the build directory is.
    mkdir -p -m 755 "$SCRATCH/bin"
    install -m 755 "$TUSKEL" "$SCRATCH/bin/tuskel.exe"
    wine_run out err timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$(dirname "$prefix")" WINEPREFIX="$prefix" wine "$SCRATCH/bin/tuskel.exe" "$@"
}

# SPDX-License-Identifier: MIT
# Shared by the test files: a scratch directory per test and ways to run the
# program under test ($TUSKEL) on it.

bats_require_minimum_version 1.5.0
source "${BASH_SOURCE[0]%/*}/same_bytes.bash"

setup() {
    # Under /tmp and open to all, so an unprivileged identity can walk it.
    SCRATCH=$(mktemp -d /tmp/tuskel-test.XXXXXX)
    chmod 755 "$SCRATCH"
    # A copy that nobody can run, wherever the build directory is.
    PUBLIC_BIN=$(mktemp -d /tmp/tuskel-bin.XXXXXX)
    chmod 755 "$PUBLIC_BIN"
    [ -z "${TUSKEL:-}" ] || cp "$TUSKEL" "$PUBLIC_BIN/tuskel"
    PUBLIC_TUSKEL=$PUBLIC_BIN/tuskel
    cd "$SCRATCH" || return 1
}

teardown() {
    cd /
    # A test that leaves something running in the background names it here.
    [ -z "${HELD:-}" ] || kill "$HELD" 2>/dev/null || :
    # A test that mounts names its mount points here, apart by spaces; one
    # that mounts a file system image from a loop device of its own on a
    # FUSE file also names the device and the FUSE mount point, undone in
    # that order.
    local mounted
    for mounted in ${MOUNTED:-}; do
        if mountpoint -q "$mounted"; then umount "$mounted"; fi
    done
    if [ -n "${LOOP_DEVICE:-}" ]; then losetup -d "$LOOP_DEVICE"; fi
    if [ -n "${FUSE_MOUNTED:-}" ] && mountpoint -q "$FUSE_MOUNTED"; then
        # Lazily if the loop device lets go of the file only later.
        fusermount3 -u "$FUSE_MOUNTED" || fusermount3 -u -z "$FUSE_MOUNTED"
    fi
    chmod -R u+rwx "$SCRATCH" 2>/dev/null
    rm -rf "$SCRATCH" "$PUBLIC_BIN"
}

# Runs a command as nobody when we are root, since root ignores permissions.
# Give it $PUBLIC_TUSKEL: the build directory may be closed to nobody.
# AS_NOBODY is the same as words to put before a command, for one that
# must be a process of its own: nothing when we are not root.
AS_NOBODY=()
[ "$(id -u)" != 0 ] || AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
as_unprivileged() {
    "${AS_NOBODY[@]}" "$@"
}

# strace on a small fixture, given 10 seconds to end (TRACE_SECONDS for a
# larger one), with the leak checker of a sanitizer build switched off,
# since it cannot work under ptrace. Names come whole, bytes that are not
# printable in hexadecimal. Every thread is traced, so each line begins
# with the thread's id.
traced() {
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 timeout "${TRACE_SECONDS:-10}" strace -f -x -s 4096 "$@"
}

# The calls of a trace of a run without threads as strace shows them
# without -f, one a line, from the program's start (where it ignores
# SIGTTIN) on: what comes before is the loader's and a sanitizer runtime's.
single_thread() {
    sed -E -e 's/^[0-9]+ +//' -e '/^rt_sigaction\(SIGTTIN, \{sa_handler=SIG_IGN/,$!d' "$1"
}

# The walk ahead a run of the suites is for: TUSKEL_JOBS as it was started
# with, or "auto" where that leaves the choice to the host (unset, empty or
# 0).
walk_jobs() {
    case ${TUSKEL_JOBS:-0} in
    0) echo auto ;;
    *) echo "$TUSKEL_JOBS" ;;
    esac
}

# Runs a command (or a function) with TUSKEL_JOBS at $1, unset for "auto".
with_jobs() {
    (
        if [ "$1" = auto ]; then unset TUSKEL_JOBS; else export TUSKEL_JOBS=$1; fi
        shift
        "$@"
    )
}

# Writes the exact report of a failed child path allocation to file $1; the
# line number is read from the source, where the check stands.
storage_report() {
    local line
    line=$(grep -n 'ALWAYS_ASSERT(name != NULL)' "$SOURCE_DIR/src/tuskel.cpp" | cut -d: -f1)
    [ -n "$line" ] || return 1
    printf 'Assertion failed at src/tuskel.cpp line %d: name != NULL\nExiting due to signal SIGABRT\r\n' "$line" >"$1"
}

# From an strace log in $1 of a whole run, one path a line (fixtures that
# use these keep to names without line feeds), named as tuskel names them
# whether a call gave the full path or a name relative to an open listing:
# visited_paths: each listing and probe opened, in order;
# named_paths: every path any status query or open named.
visited_paths() {
    python3 "$SOURCE_DIR/tests/strace_log.py" visits "$1"
}
named_paths() {
    python3 "$SOURCE_DIR/tests/strace_log.py" paths "$1"
}

# The oracle for the walk: GNU find's pre-order below a root, with hidden
# entries pruned. Usage: find_order [-L] ROOT [ACTION...]; ACTION defaults to
# -print. find's status is left out: under -L it reports every loop it meets.
find_order() {
    local follow=()
    if [ "$1" = -L ]; then follow=(-L); shift; fi
    local root=$1
    shift
    find "${follow[@]}" "$root" -mindepth 1 -name '.*' -prune -o "${@:--print}" 2>/dev/null || :
}

# Lints manual $1 with every mandoc check but the two that depend on which
# manuals this machine has: a referenced manual not installed, and an index
# of them not brought up to date.
lint_manual() {
    local findings
    findings=$(mandoc -Tlint -W all "$1" 2>&1 | grep -v -e 'referenced manual not found' -e 'outdated mandoc.db' || :)
    [ -z "$findings" ] || { echo "$findings"; return 1; }
}

#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Progress on request: SIGUSR1 sent over and over during walks of a large
# tree, and the lines it gives on standard error checked against the walk.

load helpers

# A tree of 100 directories of 500 empty files, with a link to nowhere, a
# file nobody can open and a directory nobody can list, as three lines of
# the report. Writes its walk's order for nobody (see
# tests/progress_lines.py) to file order.
make_tree() {
    mkdir t
    for d in $(seq 100); do
        mkdir "t/$d" && (cd "t/$d" && seq 500 | xargs touch)
    done
    ln -s nowhere t/7/dangling
    touch t/13/unreadable && chmod 000 t/13/unreadable
    mkdir t/42/denied && touch t/42/denied/inside && chmod 000 t/42/denied
    as_unprivileged find -L t \( -type d ! -readable -printf 'p %p\n' \) -o \( -type d -printf 'd %p\n' \) \
        -o \( -type l -printf 'e %p\n' \) -o \( ! -readable -printf 'e %p\n' \) -o -printf 'f %p\n' \
        >order 2>/dev/null || :
}

# The tree given $1 times over makes a walk of seconds: sets PASSES and
# roots, and writes the walk's report to file report.
passes() {
    PASSES=$1
    roots=()
    for _ in $(seq "$PASSES"); do
        roots+=(t)
        sed -n -e 's/^e /Error opening /p' -e 's/^p /Permission denied: /p' order
    done >report
}

# Whether process $1 is tuskel with a handler for SIGUSR1 (signal 10, bit 9
# of the mask of caught signals).
handles_usr1() {
    local mask
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = tuskel ] || return 1
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (((0x$mask >> 9) & 1))
}

# Runs "$@" (a command, not a function: the process signalled is the
# one it starts), standard output to file out and standard error to file err,
# and sends it SIGUSR1 every $INTERVAL seconds from the moment it has a
# handler (before, the signal would end it) until it ends. Sets
# walk_status, sent (signals sent) and took (whole seconds, rounded up).
INTERVAL=0.01
signalled() {
    local begin end pid
    begin=$(date +%s%N)
    "$@" >out 2>err &
    pid=$!
    until handles_usr1 "$pid"; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.001
    done
    sent=0
    while kill -USR1 "$pid" 2>/dev/null; do
        sent=$((sent + 1))
        sleep "$INTERVAL"
    done
    walk_status=0
    wait "$pid" || walk_status=$?
    end=$(date +%s%N)
    took=$(((end - begin + 999999999) / 1000000000))
}

@test "SIGUSR1: a line at the next entry with the counts so far, the time and the path; report and status unchanged" {
    make_tree
    passes 10
    plain_status=0
    as_unprivileged "$PUBLIC_TUSKEL" "${roots[@]}" >plain_out 2>plain_err || plain_status=$?
    [ "$plain_status" -eq 0 ]
    same_bytes plain_out report
    [ ! -s plain_err ]

    signalled "${AS_NOBODY[@]}" "$PUBLIC_TUSKEL" "${roots[@]}"
    [ "$walk_status" -eq "$plain_status" ]
    same_bytes out plain_out
    python3 "$SOURCE_DIR/tests/progress_lines.py" order "$PASSES" err \
        --most-lines "$sent" --most-seconds "$took" --forms s
    # The report's lines are counted: the first pass has three of them.
    grep -q -E ' [1-9][0-9,]* reported, ' err
}

@test "SIGUSR1 in a walk that takes hours: the time in minutes and seconds, then in hours, minutes and seconds" {
    make_tree
    passes 5
    # Time goes 18,000 times as fast: a minute in 3.3 ms, an hour in 0.2 s.
    INTERVAL=0.005
    # The fake clock keeps its state in globals of its own, unguarded: the
    # races ThreadSanitizer sees in it when threads read the time are its own.
    # The walk runs as nobody, who may not read the source tree: the list of
    # them goes beside the program.
    cp "$SOURCE_DIR/tests/faketime.tsan-suppressions" "$PUBLIC_BIN/"
    signalled "${AS_NOBODY[@]}" env LD_PRELOAD="$FAKETIME_LIBRARY" FAKETIME='+0 x18000' \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$PUBLIC_BIN/faketime.tsan-suppressions" \
        "$PUBLIC_TUSKEL" "${roots[@]}"
    [ "$walk_status" -eq 0 ]
    same_bytes out report
    python3 "$SOURCE_DIR/tests/progress_lines.py" order "$PASSES" err --most-lines "$sent" --forms mh
}

@test "the progress signal's handler restarts the calls it interrupts" {
    mkdir d
    traced -e trace=rt_sigaction -o trace "$TUSKEL" d
    grep -q -E '^([0-9]+ +)?rt_sigaction\(SIGUSR1, \{sa_handler=0x[0-9a-f]+, sa_mask=[^,]*, sa_flags=([A-Z_]+\|)*SA_RESTART[|,]' trace
}

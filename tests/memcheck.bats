#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Under valgrind: no memory error, nothing leaked, no descriptor left open.

load helpers

# Runs tuskel under memcheck on the given paths; fails on any error, any
# block still allocated at exit, or any descriptor that tuskel opened and
# left open (descriptors inherited from the test runner are no concern).
# Runs unprivileged (see as_unprivileged) when $UNPRIVILEGED is set.
memcheck() {
    mkdir -p logs && chmod 777 logs
    local runner=() program=$TUSKEL
    [ -z "${UNPRIVILEGED:-}" ] || { runner=(as_unprivileged); program=$PUBLIC_TUSKEL; }
    "${runner[@]}" valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --track-fds=yes --error-exitcode=99 --log-file=logs/valgrind.log \
        "$program" "$@" >/dev/null
    grep -q 'All heap blocks were freed -- no leaks are possible' logs/valgrind.log
    grep -q 'ERROR SUMMARY: 0 errors' logs/valgrind.log
    ! grep -A1 'Open file descriptor' logs/valgrind.log |
        grep -v -e 'Open file descriptor' -e '<inherited from parent>' -e '^--$'
}

@test "a walk of /usr/share is clean under memcheck" {
    [ -z "$SANITIZED" ] || skip "valgrind cannot run a sanitizer build"
    memcheck /usr/share
}

@test "walks of hostile trees, with loops, FIFOs and denied entries, are clean under memcheck, whatever TUSKEL_JOBS says" {
    [ -z "$SANITIZED" ] || skip "valgrind cannot run a sanitizer build"
    for seed in 1 2 3 4 5; do python3 "$SOURCE_DIR/tests/hostile_tree.py" "$seed" "$SCRATCH/tree$seed"; done
    # Threads end with the walk: nothing they opened or allocated is left.
    for jobs in 1 auto 8; do
        UNPRIVILEGED=1 with_jobs "$jobs" memcheck tree1 tree2 tree3 tree4 tree5
    done
}

#!/usr/bin/env bats
# Under valgrind: no memory error, nothing leaked, no descriptor left open.

load helpers

# Runs tuskel under memcheck on the given paths; fails on any error, any
# block still allocated at exit, or any descriptor that tuskel opened and
# left open (descriptors inherited from the test runner are no concern).
memcheck() {
    valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --track-fds=yes --error-exitcode=99 --log-file=valgrind.log \
        "$TUSKEL" "$@" >/dev/null
    grep -q 'All heap blocks were freed -- no leaks are possible' valgrind.log
    grep -q 'ERROR SUMMARY: 0 errors' valgrind.log
    ! grep -A1 'Open file descriptor' valgrind.log |
        grep -v -e 'Open file descriptor' -e '<inherited from parent>' -e '^--$'
}

@test "a walk of /usr/share is clean under memcheck" {
    [ -z "$SANITIZED" ] || skip "valgrind cannot run a sanitizer build"
    memcheck /usr/share
}

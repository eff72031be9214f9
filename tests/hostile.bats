#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Trees nobody controls: random hostile trees and real ones checked against
# find, descriptors running out, a tree changing under the walk, and storage
# failing at every allocation. HOSTILE_SEEDS sets how many random trees.

load helpers

# Runs the differential check; on failure its report says which seed or tree
# and the first path where tuskel and find part.
differential() {
    run python3 "$SOURCE_DIR/tests/differential.py" "$@"
    printf '%s\n' "$output" | cut -c1-1000
    [ "$status" -eq 0 ]
}

# The differential check as an unprivileged user: nobody when we are root,
# else ourselves, who already are one.
unprivileged_differential() {
    if [ "$(id -u)" = 0 ]; then
        differential --user nobody "$PUBLIC_TUSKEL" "$@"
    else
        differential "$PUBLIC_TUSKEL" "$@"
    fi
}

@test "random hostile trees are walked as find predicts, as an unprivileged user" {
    unprivileged_differential --seeds "1-${HOSTILE_SEEDS:-60}"
}

@test "random hostile trees are walked as find predicts, as root" {
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    differential "$TUSKEL" --seeds "1001-$((1000 + ${HOSTILE_SEEDS:-60} / 3))"
}

@test "/usr and /etc are walked as find predicts, as root" {
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    differential "$TUSKEL" --tree /usr /etc
}

@test "/usr and /etc are walked as find predicts, as an unprivileged user" {
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    unprivileged_differential --tree /usr /etc
}

@test "descriptors: a low soft limit is raised; at a low hard limit the walk reports and goes on" {
    path=chain
    for _ in $(seq 40); do mkdir "$path" && echo x >"$path/f" && path=$path/d; done
    run --separate-stderr bash -c 'ulimit -S -n 16 && exec "$0" chain' "$TUSKEL"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    run --separate-stderr bash -c 'ulimit -n 16 && exec "$0" chain' "$TUSKEL"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    # At the depth where descriptors ran out, neither the file nor the next
    # listing could be opened; everything above was walked on.
    [ "${#lines[@]}" -eq 2 ]
    denied=$(printf '%s\n' "${lines[@]}" | sed -n 's/^Permission denied: //p')
    [ -n "$denied" ]
    printf '%s\n' "${lines[@]}" | grep -qxF "Error opening ${denied%/d}/f"
}

@test "entries deleted and directories replaced during the walk: it ends and reports only paths of the tree" {
    for a in $(seq 10); do
        for b in $(seq 10); do mkdir -p "t/$a/$b" && touch "t/$a/$b/"{1..20}; done
    done
    # For three seconds each directory in turn becomes a file, then a link
    # to its parent, then a directory again.
    python3 -c '
import os, shutil, time
end = time.monotonic() + 3
while time.monotonic() < end:
    for a in range(1, 11):
        for b in range(1, 11):
            path = f"t/{a}/{b}"
            if os.path.islink(path):
                os.unlink(path)
                os.mkdir(path)
                for n in range(1, 21):
                    open(f"{path}/{n}", "w").close()
            elif os.path.isdir(path):
                shutil.rmtree(path)
                open(path, "w").close()
            else:
                os.unlink(path)
                os.symlink("..", path)
' &
    vandal=$!
    runs=0
    : >all
    while kill -0 "$vandal" 2>/dev/null; do
        timeout 60 "$TUSKEL" t >out 2>err || { echo "status $?"; false; }
        [ ! -s err ]
        cat out >>all
        runs=$((runs + 1))
    done
    wait "$vandal"
    echo "$runs walks, $(wc -l <all) messages"
    ! grep -v -E '^(Permission denied|Error opening) t/[0-9]+/[0-9]+' all
    # The walks did meet entries that changed under them.
    [ -s all ]
}

@test "storage failing at any allocation ends in the storage report or is handled; never a crash" {
    [ -z "$SANITIZED" ] || skip "the sanitizers own malloc, so the failing one cannot be preloaded"
    mkdir -p m/a/b m/c && ln -s nowhere m/a/x && ln -s nowhere m/c/y && echo data >m/a/b/z
    "$TUSKEL" m >normal
    MALLOC_COUNT_FILE=count LD_PRELOAD="$FAIL_MALLOC" "$TUSKEL" m >/dev/null
    storage_report report
    { cat normal; printf 'Permission denied: %s\n' m m/a m/a/b m/c; } >allowed
    reported=0 denied=0
    for nth in $(seq "$(cat count)"); do
        set +e
        FAIL_MALLOC_NTH=$nth LD_PRELOAD="$FAIL_MALLOC" "$TUSKEL" m >out 2>err
        status=$?
        set -e
        case $status in
        255) same_bytes err report; reported=$((reported + 1)) ;;
        0)
            [ ! -s err ]
            ! grep -v -x -F -f allowed out
            if grep -q '^Permission denied' out; then denied=$((denied + 1)); fi
            ;;
        *) echo "allocation $nth: status $status"; false ;;
        esac
    done
    # Both kinds were met: a child path, and a listing's own storage.
    [ "$reported" -gt 0 ]
    [ "$denied" -gt 0 ]
}

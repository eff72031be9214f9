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
    local jobs=()
    [ "$1" != --jobs ] || { jobs=("$1" "$2"); shift 2; }
    if [ "$(id -u)" = 0 ]; then
        differential --user nobody "${jobs[@]}" "$PUBLIC_TUSKEL" "$@"
    else
        differential "${jobs[@]}" "$PUBLIC_TUSKEL" "$@"
    fi
}

# The order of the walk's own calls is the serial walk's: differential.py
# checks it with TUSKEL_JOBS=1, whatever the suite's setting. A run of the
# suite that forces a walk ahead would repeat that check as it stands, so it
# skips it; the checks of the walk ahead below run in every run of the suite,
# for its TUSKEL_JOBS.
serial_order() {
    [ "$(walk_jobs)" = auto ] ||
        skip "the serial walk's order of calls is checked in the run of the suite without TUSKEL_JOBS"
}

@test "random hostile trees are walked as find predicts, as an unprivileged user" {
    serial_order
    unprivileged_differential --seeds "1-${HOSTILE_SEEDS:-60}"
}

@test "random hostile trees are walked as find predicts, as root" {
    serial_order
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    differential "$TUSKEL" --seeds "1001-$((1000 + ${HOSTILE_SEEDS:-60} / 3))"
}

@test "/usr and /etc are walked as find predicts, as root" {
    serial_order
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    differential "$TUSKEL" --tree /usr /etc
}

@test "/usr and /etc are walked as find predicts, as an unprivileged user" {
    serial_order
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    unprivileged_differential --tree /usr /etc
}

@test "random hostile trees and a link to each: the suite's TUSKEL_JOBS gives the serial walk's report and opens, as an unprivileged user" {
    unprivileged_differential --jobs "$(walk_jobs)" --seeds "1-${HOSTILE_SEEDS:-60}"
}

@test "random hostile trees and a link to each: the suite's TUSKEL_JOBS gives the serial walk's report and opens, as root" {
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    differential --jobs "$(walk_jobs)" "$TUSKEL" --seeds "1001-$((1000 + ${HOSTILE_SEEDS:-60} / 3))"
}

# The traced walk ahead of the real trees takes a minute for each user: it
# runs where the suite forces threads, and elsewhere the report alone is
# compared, which takes seconds.
walk_ahead_forced() {
    [ "$(walk_jobs)" != auto ] ||
        skip "the traced walk ahead of the real trees runs in the suite that sets TUSKEL_JOBS"
}

@test "/usr and /etc in one run: the suite's TUSKEL_JOBS gives the serial walk's report and opens, as root" {
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    [ "$(id -u)" = 0 ] || skip "needs root: this walk is made as root"
    walk_ahead_forced
    differential --jobs "$(walk_jobs)" "$TUSKEL" --tree /usr /etc
}

@test "/usr and /etc in one run: the suite's TUSKEL_JOBS gives the serial walk's report and opens, as an unprivileged user" {
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    walk_ahead_forced
    unprivileged_differential --jobs "$(walk_jobs)" --tree /usr /etc
}

@test "/usr and /etc in one run: the suite's TUSKEL_JOBS gives the serial walk's report, as root and as an unprivileged user" {
    [ -n "$REAL_TREES" ] || skip "real trees are walked by the main build only"
    for runner in "" as_unprivileged; do
        for jobs in 1 "$(walk_jobs)"; do
            status=0
            with_jobs "$jobs" $runner "$PUBLIC_TUSKEL" /usr /etc >"out-$jobs" 2>"err-$jobs" || status=$?
            echo "$status" >"status-$jobs"
        done
        echo "${runner:-root or this user}: status $(cat status-1), $(wc -l <out-1) lines"
        for stream in out err status; do same_bytes "$stream-$(walk_jobs)" "$stream-1"; done
    done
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
    : >errors
    while kill -0 "$vandal" 2>/dev/null; do
        status=0
        timeout 60 "$TUSKEL" t >out 2>err || status=$?
        # Status 1 exactly when a failed read was said.
        [ "$status" -eq "$([ -s err ] && echo 1 || echo 0)" ] || { echo "status $status"; cat err; false; }
        cat out >>all
        cat err >>errors
        runs=$((runs + 1))
    done
    wait "$vandal"
    echo "$runs walks, $(wc -l <all) messages, $(wc -l <errors) failed reads"
    # Any other line is shown and fails the test (a "!" alone would not).
    ! grep -v -E '^(Permission denied: |Error opening )t/[0-9]+/[0-9]+' all || false
    # The only read that fails is that of a file that became a directory,
    # or a link to one, after its type was known; or one of the files of a
    # directory reached through a link, which are looked up by their whole
    # paths, once that path runs through the link to its parent put in the
    # directory's place (a serial walk slowed down gives these too).
    ! grep -v -E '^Error reading t/[0-9]+/[0-9]+(/[0-9]+)?: Is a directory$' errors || false
    # The walks did meet entries that changed under them.
    [ -s all ]
}

@test "a file replaced by a directory after it was listed: said where the listing gave its type, else walked" {
    # The walk is held at the probe of the entry listed first, so the next
    # one is replaced once it has been listed and before it is visited.
    mkdir d && echo data >d/file1 && echo data >d/file2
    order=($(ls -f d | grep -v '^\.'))
    [ "${#order[@]}" -eq 2 ]
    held=${order[0]} replaced=${order[1]}
    # The serial walk (TUSKEL_JOBS=1): the walk ahead opens and reads the
    # file just after its directory is listed, before the race could come.
    TUSKEL_JOBS=1 traced -P "$held" -e inject=openat:signal=SIGSTOP:when=1 -o trace \
        sh -c 'echo $$ >pid; exec "$0" "$@"' "$TUSKEL" d >out 2>err 3>&- &
    tracer=$!
    stopped=
    for _ in $(seq 100); do
        if grep -q -E '^([0-9]+ +)?--- stopped by SIGSTOP ---$' trace 2>/dev/null; then stopped=1 && break; fi
        sleep 0.1
    done
    # Whatever happened, the walk is let go on: a stopped one would never end.
    { rm "d/$replaced" && mkdir "d/$replaced" && ln -s nowhere "d/$replaced/x"; } || :
    kill -CONT "$(cat pid)" || :
    status=0
    wait "$tracer" || status=$?
    cat trace
    [ -n "$stopped" ]
    if [ "$ENTRY_TYPES" = listed ]; then
        [ "$status" -eq 1 ]
        printf 'Error reading d/%s: Is a directory\n' "$replaced" >expected_err
        same_bytes err expected_err
        [ ! -s out ]
    else
        [ "$status" -eq 0 ]
        [ ! -s err ]
        printf 'Error opening d/%s/x\n' "$replaced" >expected
        same_bytes out expected
    fi
}

# The report of a walk of the tree at $1 in which the listing of directory
# $2 could not be opened (none when $2 is empty) and the entries below
# directory $3 could not be read: from find's order, for a tree whose only
# lines come from dangling links.
report_of() {
    find "$1" -printf '%y %p\n' | awk -v denied="$2" -v unread="$3" '
        { type = $1; path = substr($0, 3) }
        denied != "" && index(path, denied "/") == 1 { next }
        unread != "" && index(path, unread "/") == 1 { next }
        path == denied { print "Permission denied: " path; next }
        type == "l" { print "Error opening " path }
    '
}

# Lines of file $1 for paths below directory $2, or for all others with -v.
below() {
    local invert=
    [ "$1" != -v ] || { invert=-v; shift; }
    grep $invert -F -e " $2/" -e ": $2/" "$1" || :
}

@test "storage failing at any allocation: the storage report, a report otherwise whole, or the loss said" {
    [ -z "$SANITIZED" ] || skip "the sanitizers own malloc, so the failing one cannot be preloaded"
    # A dangling link in every directory, so that no listing can lose
    # entries without a line going missing.
    mkdir -p m/a/b m/c && echo data >m/a/b/z
    for d in m m/a m/a/b m/c; do ln -s nowhere "$d/x"; done
    "$TUSKEL" m >normal
    report_of m "" "" >expected
    same_bytes normal expected
    MALLOC_COUNT_FILE=count LD_PRELOAD="$FAIL_MALLOC" "$TUSKEL" m >/dev/null
    most=$((2 * $(cat count) + 100))
    storage_report report
    reported=0 denied=0 nth=0
    # With threads the number of allocations may change from run to run:
    # each run counts its own, and the allocations are failed in turn up to
    # the first run that makes fewer than the one it was to fail, which must
    # then give the whole report.
    while :; do
        nth=$((nth + 1))
        [ "$nth" -le "$most" ] || { echo "still allocating at the ${nth}th allocation"; false; }
        rm -f count
        set +e
        MALLOC_COUNT_FILE=count FAIL_MALLOC_NTH=$nth LD_PRELOAD="$FAIL_MALLOC" "$TUSKEL" m >out 2>err
        status=$?
        set -e
        [ -s count ] || { echo "allocation $nth: status $status, and no count"; false; }
        if [ "$(cat count)" -lt "$nth" ]; then
            echo "allocation $nth: not made; status $status"
            [ "$status" -eq 0 ]
            [ ! -s err ]
            same_bytes out normal
            break
        fi
        echo "allocation $nth: status $status"
        case $status in
        255)
            # The report, after all that was said before it.
            same_bytes err report
            head -n "$(wc -l <out)" normal >before
            same_bytes out before
            reported=$((reported + 1))
            ;;
        0)
            [ ! -s err ]
            # Whole, or one listing not opened and the rest intact.
            unopened=$(sed -n 's/^Permission denied: //p' out)
            report_of m "$unopened" "" >expected
            same_bytes out expected
            [ -z "$unopened" ] || denied=$((denied + 1))
            ;;
        1)
            # One directory read only partway, said; the entries it gave
            # came in order, and the rest of the report is whole.
            [ "$(wc -l <err)" -eq 1 ]
            unread=$(sed -n 's/^Error reading directory \(.*\): .*/\1/p' err)
            [ -n "$unread" ]
            below -v out "$unread" >rest
            report_of m "" "$unread" >expected
            same_bytes rest expected
            below out "$unread" >read
            below normal "$unread" | head -n "$(wc -l <read)" >read_expected
            same_bytes read read_expected
            ;;
        *) false ;;
        esac
    done
    # Both kinds were met: a child path, and a listing's own storage.
    [ "$reported" -gt 0 ]
    [ "$denied" -gt 0 ]
}

@test "deep trees of wide directories: entries that did not fit are read again, none lost or repeated" {
    # 100 levels of 120 dangling links with names of 200 bytes and the next
    # level made halfway, all names each level's own: far more unread
    # entries than a walk keeps, in any order the file system lists them.
    python3 - <<'MAKE'
import os
os.mkdir("w")
fd = os.open("w", os.O_RDONLY)
for level in range(100):
    for i in range(120):
        os.symlink("nowhere", "%03d-%03d" % (level, i) + "n" * 193, dir_fd=fd)
        if i == 60:
            os.mkdir("%02d" % level, dir_fd=fd)
    inner = os.open("%02d" % level, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
MAKE
    # Traced, 12,000 entries take some 5 seconds on a quiet machine, and
    # more than 10 with every suite running at once.
    TRACE_SECONDS=60
    traced -o trace "$TUSKEL" w >out
    report_of w "" "" >expected
    same_bytes out expected
    # With entry types from getdents64, the serial walk (TUSKEL_JOBS=1)
    # dropped records and read them again; the walk ahead scans many of
    # them into its slots first, and may have none to drop.
    TUSKEL_JOBS=1 traced -o trace "$TUSKEL" w >out
    same_bytes out expected
    if [ "$ENTRY_TYPES" = listed ]; then grep -q -E '^[0-9]+ +lseek\(' trace; fi
}

# bats test_tags=mount_table
@test "a damaged directory: every entry before the damage, then the loss said, and status 1" {
    [ "$(id -u)" = 0 ] || skip "mounting a file system image needs root"
    [ -c /dev/fuse ] || skip "no /dev/fuse: the failing disk is a FUSE file"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
    # An indexed directory with checksums, of some twenty blocks: 3,000
    # dangling links, each of which is reported.
    truncate -s 16M image
    mkfs.ext4 -q -F -b 4096 -O dir_index,metadata_csum image
    mkdir mnt fuse
    MOUNTED=$SCRATCH/mnt
    mount -o loop image mnt || skip "a loop device cannot be mounted here"
    python3 -c '
import os
os.mkdir("mnt/dir")
for i in range(3000):
    os.symlink("nowhere", "mnt/dir/entry-%04d" % i)
'
    umount mnt
    mount -o loop,ro,errors=continue image mnt
    "$TUSKEL" mnt/dir >whole
    umount mnt
    [ "$(wc -l <whole)" -eq 3000 ]
    # Its 11th block unreadable: the image served through FUSE with that
    # block failing, on a loop device of its own. (A block overwritten with
    # zeros no longer makes a read fail: newer kernels pass over a directory
    # block whose checksum is wrong and say nothing to the reader.)
    block=$(debugfs -R 'blocks /dir' image 2>/dev/null | awk '{ print $11 }')
    [ -n "$block" ]
    FUSE_MOUNTED=$SCRATCH/fuse
    "$FAILING_FILE" image "$((block * 4096))-$((block * 4096 + 4095))" fuse 3>&- || skip "FUSE cannot mount here"
    LOOP_DEVICE=$(losetup -f --show -r fuse/image)
    mount -o ro,errors=continue "$LOOP_DEVICE" mnt
    run --separate-stderr "$TUSKEL" mnt/dir missing
    umount mnt
    [ "$status" -eq 1 ]
    [ "$stderr" = "Error reading directory mnt/dir: Input/output error" ]
    # What came before the damage, in order, and the walk went on.
    [ "${lines[-1]}" = "Error opening missing" ]
    read=$((${#lines[@]} - 1))
    echo "$read of 3000 entries read"
    [ "$read" -gt 0 ]
    [ "$read" -lt 3000 ]
    printf '%s\n' "${lines[@]:0:read}" >out
    head -n "$read" whole >expected
    same_bytes out expected
}

# bats test_tags=mount_table
@test "a file whose block at byte 1234 cannot be read: the failure said, status 1, the rest of the walk whole" {
    [ "$(id -u)" = 0 ] || skip "mounting a file system image needs root"
    [ -c /dev/fuse ] || skip "no /dev/fuse: the failing disk is a FUSE file"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
    # Files on both sides of byte 1234, a dangling link for a line of
    # standard output, and t/a/bad, whose block there is to fail.
    mkdir -p tree/t/a tree/t/b
    for file in t/a/one t/a/bad t/a/two t/b/three t/four; do head -c 5000 /dev/urandom >"tree/$file"; done
    printf short >tree/t/short
    ln -s nowhere tree/t/a/dangling
    truncate -s 8M image
    mkfs.ext4 -q -F -b 4096 -d tree image
    mkdir mnt fuse
    MOUNTED=$SCRATCH/mnt
    mount -o loop,ro image mnt || skip "a loop device cannot be mounted here"
    "$TUSKEL" mnt/t >whole 2>whole_err
    umount mnt
    [ -s whole ]
    [ ! -s whole_err ]
    # The image served through FUSE with that block failing, and a new loop
    # device and a new mount on it, so no cache holds the block; the file is
    # served for direct I/O, so no cache ever does.
    block=$(debugfs -R "bmap /t/a/bad $((1234 / 4096))" image 2>/dev/null)
    [ "$block" -gt 0 ]
    FUSE_MOUNTED=$SCRATCH/fuse
    "$FAILING_FILE" image "$((block * 4096))-$((block * 4096 + 4095))" fuse 3>&- || skip "FUSE cannot mount here"
    LOOP_DEVICE=$(losetup -f --show -r fuse/image)
    mount -o ro "$LOOP_DEVICE" mnt
    printf 'Error reading mnt/t/a/bad: Input/output error\n' >expected_err
    # The suite's own walk, and the serial walk (TUSKEL_JOBS=1) traced.
    for jobs in "${TUSKEL_JOBS:-}" 1; do
        status=0
        TUSKEL_JOBS=$jobs traced -o all_threads "$TUSKEL" mnt/t >out 2>err || status=$?
        [ "$status" -eq 1 ]
        same_bytes err expected_err
        same_bytes out whole
    done
    # Every other file was probed, each read yielding its byte or none.
    single_thread all_threads >trace
    { echo mnt/t; find_order mnt/t; } >expected_order
    visited_paths trace >order
    same_bytes order expected_order
    [ "$(grep -c '^pread64(.*, 1, 1234) *= -1 EIO ' trace)" -eq 1 ]
    [ "$(grep -c '^pread64(.*, 1, 1234) *= 1$' trace)" -eq 4 ]
    [ "$(grep -c '^pread64(.*, 1, 1234) *= 0$' trace)" -eq 1 ]
}

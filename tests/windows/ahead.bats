#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The walk ahead of the Windows build under wine: the report, the reads and
# the opens of the serial walk, whatever the jobs setting, with the reads
# made on workers where it goes ahead.

load helpers

# Runs tuskel_reads on the arguments with TUSKEL_JOBS=$1 ("-" for unset)
# while every open below ./t is watched: the opens, sorted, in ./opens, and
# in ./threads how many threads made reads at byte 1234. Watching opens
# exactly takes root.
walk_watched() {
    local jobs=$1 status=0
    shift
    python3 "$BATS_TEST_DIRNAME/watch_opens.py" t opens.seen >watch.out &
    local watcher=$!
    for _ in $(seq 100); do grep -q ready watch.out && break; sleep 0.1; done
    grep -q ready watch.out
    if [ "$jobs" = - ]; then
        tuskel_reads "$@" || status=$?
    else
        TUSKEL_JOBS=$jobs tuskel_reads "$@" || status=$?
    fi
    kill -TERM "$watcher" && wait "$watcher"
    sort opens.seen >opens
    grep -l -E '^pread64\([0-9]+, ".*", 1, 1234\)' trace.* | wc -l >threads
    return "$status"
}

# Walks ./w with TUSKEL_JOBS=$1, the most handles the program held at once
# in ./count; fails unless it printed nothing. With $2, the first open of a
# file on a worker takes $2 ms longer.
walk_counted() {
    rm -f count
    wine_run out err env COUNT_HANDLES=count COUNT_HANDLES_PAUSE="${2:-}" TUSKEL_JOBS="$1" timeout 120 \
        wine "$TUSKEL_COUNT_HANDLES" w
    same_bytes out /dev/null
    same_bytes err /dev/null
}

# Walks ./$2 with TUSKEL_JOBS=$1, the most memory the process held in KiB
# in ./peak; fails unless it printed nothing.
walk_peak() {
    rm -f peak
    wine_run out err env PEAK_MEMORY=peak TUSKEL_JOBS="$1" timeout 120 wine "$TUSKEL_PEAK_MEMORY" "$2"
    same_bytes out /dev/null
    same_bytes err /dev/null
    [ -s peak ]
}

@test "the walk ahead prints, reads and opens exactly what the serial walk does" {
    [ "$(id -u)" = 0 ] || skip "watching every open exactly needs root"
    mkdir -p t/a/b/c t/empty t/hidden-dir
    for file in a/1:A a/2:B a/3:C a/4:D a/5:E a/6:F a/b/c/1:G a/b/c/2:H a/b/3:I hidden-dir/1:J hidden:K; do
        marked "t/${file%:*}" "${file#*:}"
    done
    head -c 100 /dev/zero >t/short && : >t/zero && touch "t/$MARK" && mkfifo t/fifo
    ln -s a t/link
    # A loop: up is t, whose entries the walk never opens through it.
    ln -s ../.. t/a/b/up
    helper attributes 't\hidden' 2 && helper attributes 't\hidden-dir' 2
    walk_watched 1 t
    for file in out err threads; do mv "$file" "serial.$file"; done
    sort bytes >serial.bytes && mv opens serial.opens
    # What the serial walk does, as this host does it: the link walked as
    # the directory it names, the loop cut, the hidden entries never opened, and the name
    # that no Windows name can stand for reported.
    lines expected "Error opening t/$MARK"
    sort serial.out >sorted && same_bytes sorted expected
    printf '%s\n' '' '' A A B B C C D D E E F F G G H H I I >expected
    same_bytes serial.bytes expected
    [ "$(cat serial.threads)" -eq 1 ]
    # Nothing hidden opened: neither the hidden file nor the hidden
    # directory, nor anything in it.
    ! grep -x -e hidden -e 'hidden-dir/.*' serial.opens || { echo "the serial walk opened hidden entries"; false; }
    grep -q -x a/1 serial.opens
    grep -q -x fifo serial.opens
    # Ahead, with workers from the start and as chosen: the same, to the
    # byte, and with 8 the reads made on more threads than one.
    for jobs in 8 -; do
        walk_watched "$jobs" t || { echo "TUSKEL_JOBS=$jobs: status $?"; false; }
        same_bytes out serial.out
        same_bytes err serial.err
        sort bytes >sorted && same_bytes sorted serial.bytes
        same_bytes opens serial.opens
        [ "$jobs" != 8 ] || [ "$(cat threads)" -gt 1 ]
    done
}

@test "the walk ahead goes into no loop below the directories it is in" {
    [ "$(id -u)" = 0 ] || skip "watching every open exactly needs root"
    # Each t/dN holds a file and e, whose entry back names t/dN again: a
    # loop, which the walk cuts at back, two levels below t, where the walk
    # ahead reads entries while the walk is still in t or in another dN.
    for i in $(seq 40); do
        mkdir -p "t/d$i/e" && marked "t/d$i/f" F && ln -s .. "t/d$i/e/back"
    done
    walk_watched 1 t
    for file in out err; do mv "$file" "serial.$file"; done
    sort bytes >serial.bytes && mv opens serial.opens
    [ ! -s serial.out ]
    [ "$(grep -c -x F serial.bytes)" -eq 40 ]
    # Ahead: nothing opened through a loop, which the serial walk never
    # opens below.
    for jobs in 8 64; do
        walk_watched "$jobs" t || { echo "TUSKEL_JOBS=$jobs: status $?"; false; }
        same_bytes out serial.out
        same_bytes err serial.err
        sort bytes >sorted && same_bytes sorted serial.bytes
        same_bytes opens serial.opens || { echo "TUSKEL_JOBS=$jobs: other opens"; false; }
    done
}

@test "a read that fails ahead is said as the walk says it, in the walk's place" {
    mkdir -p d/sub
    marked d/a A && marked d/b B && marked d/c C && marked d/sub/b S && marked d/z Z
    for jobs in 1 8; do
        status=0
        TUSKEL=$TUSKEL_FAIL_READ FAIL_READ_NAMED=b TUSKEL_JOBS=$jobs tuskel_reads d || status=$?
        [ "$status" -eq 1 ] || { echo "TUSKEL_JOBS=$jobs: status $status"; false; }
        [ ! -s out ]
        # The system's words, one line for each file, in the walk's order.
        sed -E 's/: [^\r]*[^\r ]\r$//' err | sort >said
        printf '%s\n' 'Error reading d/b' 'Error reading d/sub/b' >expected
        same_bytes said expected
        sort bytes >read
        printf '%s\n' A C Z >expected
        same_bytes read expected
    done
}

@test "a listing that fails part way ahead is said as the serial walk says it, in its place" {
    # t/m and t/k are below the directory the walk starts in: their
    # searches are made and read ahead while the walk is in t. Each search
    # of a directory named m fails at a call of its own: at its second, the
    # reading after its first, which is made ahead with the opening; or at
    # its fourth, ".." and two entries read, then the failure. No call is
    # made after it.
    mkdir -p t/m t/k/m
    for name in a b c d e f; do
        marked "t/m/$name" M && marked "t/k/m/$name" M && marked "t/k/$name" K && marked "t/$name" T
    done
    # The failing call, and the files read in the two directories m.
    for failing in "1 0" "4 4"; do
        read -r fail_at m_read <<<"$failing"
        for jobs in 1 8; do
            rm -f said
            status=0
            TUSKEL=$TUSKEL_FAIL_LIST_NEXT FAIL_LIST_NEXT=$fail_at FAIL_LIST_NEXT_IN=m FAIL_LIST_NEXT_SAID=said \
                TUSKEL_JOBS=$jobs tuskel_reads t || status=$?
            [ "$status" -eq 1 ] || { echo "failing at $fail_at, TUSKEL_JOBS=$jobs: status $status"; false; }
            [ ! -s out ]
            # The system's words, one line for each directory, in the walk's
            # order; each failing search called once after its last entry.
            sed -E 's/: [^\r]*[^\r ]\r$//' err >said.err
            [ "$(wc -l <said)" -eq 2 ] || { echo "failing at $fail_at, TUSKEL_JOBS=$jobs: failing calls"; cat said; false; }
            sort bytes >read
            if [ "$jobs" = 1 ]; then
                printf 'Error reading directory %s\n' t/m t/k/m | sort >expected
                sort said.err >sorted && same_bytes sorted expected
                [ "$(grep -c -x M read)" -eq "$m_read" ]
                [ "$(grep -c -x K read)" -eq 6 ]
                [ "$(grep -c -x T read)" -eq 6 ]
                mv said.err serial.err && mv read serial.read
            else
                same_bytes said.err serial.err || { echo "failing at $fail_at: other errors"; false; }
                same_bytes read serial.read || { echo "failing at $fail_at: other reads"; false; }
            fi
        done
    done
}

@test "the handles held ahead are bounded however wide the tree, with few jobs or many" {
    # More subdirectories than the walk ahead may hold searches of (64),
    # each with a file to read and one without a byte at 1234.
    for i in $(seq 400); do mkdir -p "w/d$i" && marked "w/d$i/f" F && : >"w/d$i/g"; done
    # The serial walk: a handle for each directory it is in, and a probe's.
    walk_counted 1
    serial=$(cat count)
    [ "$serial" -le 3 ]
    # With few jobs and many; and with many while the walk waits for a
    # worker's slow open, as on a loaded machine, before its first probe
    # has read: files read ahead meanwhile are not held open for it.
    for setting in "2" "64" "64 1000"; do
        read -r jobs pause <<<"$setting"
        walk_counted "$jobs" "$pause"
        held=$(cat count)
        # Ahead: at most 64 searches more, and a handle for each worker's
        # call in progress; and more than the serial walk, or nothing went
        # ahead.
        [ "$held" -le $((serial + 64 + jobs)) ] || { echo "TUSKEL_JOBS=$jobs ${pause:+(paused)}: $held handles"; false; }
        [ "$held" -gt "$serial" ] || { echo "TUSKEL_JOBS=$jobs: nothing held ahead"; false; }
    done
}

# The bounds, in KiB, by TUSKEL_JOBS, of what the process holds walking a
# tree beyond what it holds walking an empty directory with the same
# setting (wine's own, and the workers', each of which wine gives about a
# MiB): the serial walk's, and the walk ahead's with few jobs and with the
# most there may be, as on the POSIX host.
memory_bounds=(
    "1 4096"
    "8 8192"
    "1024 8192"
)

@test "the memory a walk holds does not grow with the tree beyond 4 MiB serially and 8 MiB ahead, wide or deep" {
    # Wide: more subdirectories than there are slots and searches to hold
    # ahead, each with files on both sides of byte 1234, and more files
    # beside them.
    mkdir wide empty
    for i in $(seq 1500); do mkdir "wide/d$i" && marked "wide/d$i/f" F && : >"wide/d$i/g"; done
    (cd wide && seq -f 'file%04g' 3000 | xargs touch)
    # Deep: as deep as a path may go, ten files at every level.
    path=deep
    while [ ${#path} -lt 240 ]; do
        mkdir -p "$path" && for f in $(seq 10); do marked "$path/f$f" F; done
        path=$path/d
    done
    for row in "${memory_bounds[@]}"; do
        read -r jobs bound <<<"$row"
        walk_peak "$jobs" empty
        empty=$(cat peak)
        for tree in wide deep; do
            walk_peak "$jobs" "$tree"
            echo "TUSKEL_JOBS=$jobs, $tree: $(cat peak) KiB, $empty KiB on an empty directory"
            [ "$(cat peak)" -le $((empty + bound)) ]
        done
    done
}

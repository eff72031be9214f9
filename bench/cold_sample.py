#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Where a cold walk waits: the device's queue and the walking thread, sampled.

cold_sample.py WORK FILES NAME=COMMAND... (as root) makes the benchmark's
cold tree of FILES files in an ext4 image on a loop device with direct I/O
in WORK (as bench/run does), and runs each command once on it, mounted
afresh, with the tree's path appended; a command's leading NAME=VALUE words
set its environment (TUSKEL_JOBS is unset otherwise). Every half
millisecond or so it samples the reads the device has in flight
(/sys/block/loopN/inflight), how many of the command's threads are running
and how many wait in the kernel for the device (states R and D in
/proc/PID/task), and the system call the walking thread (the process's
first) is in (/proc/PID/task/PID/syscall). It prints, per command, the
wall time, the reads in flight (median and quartiles, and the share of
samples with none), the mean threads running and waiting, and the shares of
the walking thread's samples by call ("running" when it is on a CPU, in a call or not). For the
samples with no read in flight, it also reads where each thread sleeps in the
kernel (/proc/PID/task/TID/wchan, "0" when it does not) and prints the
walking thread's shares by call and sleep, the mean number of the other
threads sleeping in each place, and how those samples fall over the run's
tenths.

The sampler takes a CPU of its own; its figures tell where the time goes,
not how long a walk takes: that is bench/run's business. Example:

    B=build/tuskel; bench/cold_sample.py /var/tmp/sample 100000 tuskel=$B "8 jobs=TUSKEL_JOBS=8 $B"
"""
import collections
import os
import platform
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in bench/ by the import below
import run  # noqa: E402

# The calls a walk makes, by number, on x86-64; elsewhere numbers are shown.
X86_64_CALLS = {0: "read", 1: "write", 3: "close", 5: "fstat", 17: "pread64", 187: "readahead",
                202: "futex", 217: "getdents64", 221: "fadvise64", 257: "openat", 262: "newfstatat",
                327: "preadv2"}
CALLS = X86_64_CALLS if platform.machine() == "x86_64" else {}
EVERY = 0.0005  # seconds between samples


def call_of(pid):
    """The call the process's first thread waits in; "running" when it is on
    a CPU, "no call" when it waits outside one (a page fault)."""
    with open(f"/proc/{pid}/task/{pid}/syscall") as f:
        word = f.read().split()[0]
    if not word.lstrip("-").isdigit():
        return word
    number = int(word)
    return "no call" if number < 0 else CALLS.get(number, str(number))


def thread_states(pid):
    """How many of the process's threads are running, and how many wait for
    the device."""
    running = waiting = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        running += state == "R"
        waiting += state == "D"
    return running, waiting


def sleeps(pid):
    """Where the walking thread sleeps in the kernel, and how many of the
    other threads sleep in each place."""
    with open(f"/proc/{pid}/task/{pid}/wchan") as f:
        walking = f.read().strip()
    others = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        if task != str(pid):
            try:
                with open(f"/proc/{pid}/task/{task}/wchan") as f:
                    others[f.read().strip()] += 1
            except OSError:
                pass  # the thread ended between the listing and the read
    return walking, others


def sampled(argv, device):
    """One run of argv, sampled: its wall time and the samples."""
    argv, env = run.prepared(argv)
    inflight = f"/sys/block/{os.path.basename(device)}/inflight"
    samples = []
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, env=env, stdout=null, stderr=null)
        while child.poll() is None:
            try:
                with open(inflight) as f:
                    reads = int(f.read().split()[0])
                call = call_of(child.pid)
                idle = sleeps(child.pid) if reads == 0 else None
                samples.append((reads, *thread_states(child.pid), call, idle))
            except (OSError, ValueError, IndexError):
                pass  # the process ended between two reads of its files
            time.sleep(EVERY)
    return time.perf_counter() - start, samples


def report(name, wall, samples):
    if not samples:
        print(f"{name}: wall {wall:.3f} s, no samples")
        return
    count = len(samples)
    reads = [s[0] for s in samples]
    calls = collections.Counter(s[3] for s in samples)
    print(f"{name}: wall {wall:.3f} s, {count} samples")
    print(f"  device reads in flight {run.spread(run.quartiles(reads), 0)}, none in "
          f"{sum(r == 0 for r in reads) / count:.0%} of samples")
    print(f"  threads running {sum(s[1] for s in samples) / count:.1f}, waiting for the device "
          f"{sum(s[2] for s in samples) / count:.1f} (means)")
    print("  walking thread: " + ", ".join(f"{call} {n / count:.0%}" for call, n in calls.most_common(8)))
    idle = [(number, s) for number, s in enumerate(samples) if s[0] == 0]
    if idle:
        walking = collections.Counter(f"{s[3]}/{s[4][0]}" for _, s in idle)
        others = collections.Counter()
        for _, s in idle:
            others.update(s[4][1])
        tenths = collections.Counter(10 * number // count for number, _ in idle)
        print("  with none in flight, walking thread (call/sleep): "
              + ", ".join(f"{where} {n / len(idle):.0%}" for where, n in walking.most_common(6)))
        print("  with none in flight, other threads sleeping (mean): "
              + ", ".join(f"{where} {n / len(idle):.1f}" for where, n in others.most_common(6)))
        print("  samples with none in flight, by tenth of the run: " + " ".join(str(tenths[t]) for t in range(10)))


def main():
    if len(sys.argv) < 4 or os.geteuid() != 0:
        sys.exit("usage (as root): cold_sample.py WORK FILES NAME=COMMAND...")
    work, files = sys.argv[1], int(sys.argv[2])
    commands = run.named_commands(sys.argv[3:])
    os.makedirs(work, exist_ok=True)
    with run.cold_tree(work, files) as (mount, tree, directories, paths):
        print(f"{paths:,} paths in {directories:,} directories on {mount.device}; load average "
              f"{os.getloadavg()[0]:.1f}", flush=True)
        for name, argv in commands:
            mount.remount()
            report(name, *sampled(argv + [tree], mount.device))


if __name__ == "__main__":
    main()

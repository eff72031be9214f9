#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds of tuskel side by side on a cold tree, rounds taking turns.

cold_builds.py WORK FILES ROUNDS NAME=COMMAND... (as root) makes the
benchmark's cold tree of FILES files in an ext4 image on a loop device with
direct I/O in WORK (as bench/run does, and removes it at the end), then runs
one warm-up round and ROUNDS counted rounds: in each, every command once,
mounted afresh before each run, each round starting one command further on,
and fio's 4 KiB random reads at queue depth 64 (libaio) on the same device
after the walks. A command's leading NAME=VALUE words set its environment
(TUSKEL_JOBS is unset otherwise); the tree's path is appended to it.

It prints, per command, medians with quartiles: the wall time and µs per
path; the wall and CPU time over the first command's, round by round; and
µs per path over fio's µs per read times the device reads per path of the
command's own run in that round, as bench/run's cold figure. Compare builds
with it, not machines: the ratio to the first command is the change's own.

    bench/cold_builds.py /var/tmp/sides 100000 21 before=OLD/tuskel after=build/tuskel
"""
import os
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in bench/ by the import below
import run  # noqa: E402


def ratios(mine, theirs):
    return run.quartiles([a / b for a, b in zip(mine, theirs)])


def main():
    if len(sys.argv) < 5 or os.geteuid() != 0:
        sys.exit("usage (as root): cold_builds.py WORK FILES ROUNDS NAME=COMMAND...")
    work, files, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    commands = run.named_commands(sys.argv[4:])
    os.makedirs(work, exist_ok=True)
    with run.cold_tree(work, files) as (mount, tree, directories, paths):
        print(f"{paths:,} paths in {directories:,} directories on {mount.device}; load average "
              f"{os.getloadavg()[0]:.1f}", flush=True)
        jobs = [(name, argv + [tree]) for name, argv in commands]
        reads = {name: [] for name, _ in jobs}
        fio = []
        before = []

        def fresh():
            mount.remount()
            before[:] = [mount.reads()[0]]

        def count(name):
            reads[name].append(mount.reads()[0] - before[0])

        def fio_round():
            fio.append(run.fio_limit(mount.device, 64, 5, ("libaio",))["us_per_read"])

        samples = run.measure(jobs, rounds, fresh, count, fio_round)
        print(f"load average at the end {os.getloadavg()[0]:.1f}; fio, libaio QD 64: "
              f"{run.spread(run.quartiles(fio))} µs per read")
        first = jobs[0][0]
        walls = {name: [wall for wall, _ in samples[name]] for name, _ in jobs}
        cpus = {name: [cpu for _, cpu in samples[name]] for name, _ in jobs}
        for name, _ in jobs:
            over_fio = [wall / paths * 1e6 / (us * n / paths) for wall, us, n in zip(walls[name], fio, reads[name])
                        if n > 0]
            print(f"{name}: wall {run.spread(run.quartiles(walls[name]), 3)} s, "
                  f"{statistics.median(walls[name]) / paths * 1e6:.2f} µs per path; over {first}: "
                  f"wall {run.spread(ratios(walls[name], walls[first]))}, "
                  f"CPU {run.spread(ratios(cpus[name], cpus[first]))}; "
                  f"over fio {run.spread(run.quartiles(over_fio))}; "
                  f"device reads per path {statistics.median(reads[name]) / paths:.2f}", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A simulation, on one machine, of tuskel-mpi on many client machines of a
network file system.

run.py WORK TUSKEL TUSKEL_MPI SLOWFS MACHINE (bench/mpi/run builds them and calls it)

Each client is a mount namespace of its own (rank.sh) with its own mount of
slowfs at the same path, all of them mirroring one tree on the local disk
(bench/make_tree.py, BENCH_MPI_FILES (100000) files, kept in WORK):
every request waits BENCH_MPI_DELAY_US (1000) µs and each mount serves at most
BENCH_MPI_AT_ONCE (16) at once, as a client's share of the servers would (its
slots). Each mount is a device of its own, with the tree's inode numbers.
Nothing is cached: each run mounts afresh. Each client's rank.sh says when
its mount was ready, and its slowfs how many requests it served, when the
first and the last began and how long its slots were held, which give the
requests per path and where a run's time went (where_time_went). The commands: tuskel on one
such mount, and tuskel-mpi on 1, 2, 4, 8 and 16 ranks (BENCH_MPI_RANKS), one
client each, started by mpirun on this machine. What it does not simulate:
the servers themselves (the tree is served from the local disk and its cache,
so clients never slow each other down there) and a network between ranks
(mpirun uses shared memory here).

Then the depth series (none with BENCH_MPI_DEPTH 0): a chain of directories BENCH_MPI_DEPTH (1000) deep
with 30 files a level, in an ext4 image kept in WORK, which every rank
mounts in a mount namespace of its own (MACHINE, tests/machine.sh) through a
loop device of its own, so that each has its own device numbers; warm,
TUSKEL_JOBS=1: tuskel on one mount, and tuskel-mpi on 1 and 4 ranks; and
tuskel-mpi on 1 and 4 ranks on one file of the chain, where nothing is
handed over: MPI's own start and end, in rounds of their own.

Every command runs once to warm the local disk's cache, then
BENCH_MPI_RUNS (3) rounds (BENCH_MPI_DEPTH_RUNS (11) in the depth series)
in which the commands take turns, each round starting one command further
on. Every run's standard output, standard error and status must be
tuskel's. It writes mpi.md, mpi.json and mpi.png into BENCH_RESULTS
(bench/results).
"""
import json
import os
import re
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Wall time over 1 rank's, at most, by ranks.
TARGETS = {8: 0.15, 16: 0.10}
DEPTH_TARGET = 1.2  # the depth series: 4 ranks' wall time over 1 rank's, at most
# mpirun, with every rank bound to the socket at any number of ranks: that
# is mpirun's own choice from 3 ranks up to as many as there are cores; it
# binds 1 or 2 ranks to one core each, which would leave a rank's walk
# ahead one core, and leaves more ranks than cores unbound, where every
# rank's MPI_Init took 0.7 s in place of 0.3 s (Open MPI 4.1 on 15 cores),
# a cost of ranks sharing one machine's cores that separate clients do not
# have.
MPIRUN = ["mpirun", "-q", "--oversubscribe", "--allow-run-as-root", "--bind-to", "socket:overload-allowed"]


def quartiles(values):
    values = sorted(values)
    if len(values) < 2:
        return {"median": values[0], "low": values[0], "high": values[0]}
    q = statistics.quantiles(values, n=4, method="inclusive")
    return {"median": statistics.median(values), "low": q[0], "high": q[2]}


def made_once(work, files):
    """The tree, made by bench/make_tree.py once and kept in WORK; its
    census (directories, paths)."""
    tree = os.path.join(work, f"mpi-tree-{files}")
    census = tree + ".census"
    if not os.path.exists(census):
        subprocess.run(["rm", "-rf", tree], check=True)
        out = subprocess.run([sys.executable, os.path.join(HERE, "..", "make_tree.py"), str(files), "1", tree],
                             check=True, capture_output=True, text=True).stdout
        with open(census, "w") as f:
            f.write(out)
    with open(census) as f:
        counts = dict(line.split() for line in f if line.strip())
    return tree, int(counts["directories"]), int(counts["paths"])


def run_once(argv):
    start = time.monotonic()
    done = subprocess.run(argv, capture_output=True, timeout=3600)
    return time.monotonic() - start, (done.stdout, done.stderr, done.returncode)


COUNT_LINE = re.compile(r"slowfs: (\d+) requests served, the first at ([0-9.]+) s, the last at ([0-9.]+) s, "
                        r"slots held for ([0-9.]+) s")
MOUNTED_LINE = re.compile(r"rank\.sh: mounted at ([0-9.]+) s")


def where_time_went(counts, began, ended, paths, delay_s):
    """From the clients' lines of one run (COUNTS, rank.sh's and slowfs's):
    the requests per path; in seconds the wait until a client's mount was
    ready (mpirun starting it, and the mount) and until its first request
    (MPI starting too, and the first work handed to it); the requests a
    client had in flight on average from its first request to the end of
    its last (its slots held over that time); a client's idle end (from its
    last request to the last of any client's: nothing left for it) and the
    rest after the last request (the end of MPI and mpirun); medians over
    the clients."""
    with open(counts) as f:
        lines = f.readlines()
    found = [COUNT_LINE.match(line) for line in lines]
    found = [(int(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4))) for m in found if m]
    mounted = [float(m.group(1)) for m in (MOUNTED_LINE.match(line) for line in lines) if m]
    if not found:
        return None
    last = max(end for _, _, end, _ in found)
    return {"requests_per_path": sum(n for n, _, _, _ in found) / paths,
            "mounted_s": statistics.median(at - began for at in mounted) if mounted else 0.0,
            "start_s": statistics.median(first - began for _, first, _, _ in found),
            "in_flight": statistics.median(held / (end + delay_s - first) for _, first, end, held in found),
            "idle_end_s": statistics.median(last - end for _, _, end, _ in found),
            "after_last_s": ended - last}


def machine():
    cpus = len(os.sched_getaffinity(0))
    return f"{platform.node()}, {cpus} CPUs usable, Linux {platform.release()}"


def plot(rows, png, data, serial_s):
    with open(data, "w") as f:
        for row in rows:
            if row["ranks"]:
                w = row["wall_s"]
                f.write(f"{row['ranks']} {w['median']} {w['low']} {w['high']}\n")
    # Without a run on 1 rank (BENCH_MPI_RANKS), no line is drawn from it.
    one = next((r["wall_s"]["median"] for r in rows if r["ranks"] == 1), None)
    most = max(r["ranks"] for r in rows if r["ranks"])
    curves = [f"'{data}' using 1:2:3:4 with yerrorlines lw 3 pt 7 title 'tuskel-mpi'"]
    if one is not None:
        curves += [f"{one}/x with lines dt 2 lw 1.5 title 'linear from 1 rank'",
                   f"{one}*{TARGETS[8]} with lines dt 3 lw 1.5 title 'target at 8 ranks: {TARGETS[8]} x 1 rank'"]
    curves.append(f"{serial_s} with lines lw 1.5 title 'tuskel, one client'")
    script = [
        "set terminal pngcairo noenhanced size 900,600 font 'sans,11'", "set encoding utf8", f"set output '{png}'",
        "set title 'Simulated clients: slowfs (1 ms a request, 16 at once) in a mount namespace a rank'",
        "set logscale xy 2", "set grid", "set key top right box",
        "set xlabel 'ranks (one client each)'", "set ylabel 'wall time, s (median; bars: quartiles)'",
        f"set xrange [0.8:{most * 1.25}]", f"set xtics ({', '.join(str(r['ranks']) for r in rows if r['ranks'])})",
        "plot " + ", ".join(curves),
    ]
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)


def in_turns(commands, runs, label, counts=None, paths=None, delay_s=0.0):
    """Runs the commands in turns, one round to warm up and `runs` counted;
    their wall times by name. Every outcome must be the first's. With
    `counts`, the file the clients' slowfs lines go to: also where each
    run's time went (where_time_went), by name."""
    reference = None
    samples = {name: [] for name, _, _ in commands}
    spent = {name: [] for name, _, _ in commands}
    for round_number in range(runs + 1):
        for k in range(len(commands)):
            name, _, argv = commands[(k + round_number) % len(commands)]
            if counts:
                open(counts, "w").close()
            began = time.time()
            wall, outcome = run_once(argv)
            went = where_time_went(counts, began, time.time(), paths, delay_s) if counts else None
            if reference is None:
                reference = outcome
            if outcome != reference:
                sys.exit(f"{label}: {name} gave another report than tuskel (status {outcome[2]}): "
                         f"{outcome[1][-2000:].decode(errors='replace')}")
            print(f"  round {round_number}: {name}: {wall:.2f} s"
                  + (f", {went['requests_per_path']:.3f} requests a path, mounted {went['mounted_s']:.2f} s, "
                     f"start {went['start_s']:.2f} s, {went['in_flight']:.1f} in flight, idle at the end "
                     f"{went['idle_end_s']:.2f} s, after the last request {went['after_last_s']:.2f} s"
                     if went else ""), flush=True)
            if round_number > 0:
                samples[name].append(wall)
                if went:
                    spent[name].append(went)
    return (samples, spent) if counts else samples


def chain_image(work, depth):
    """The ext4 image of the depth series, made once and kept in WORK."""
    image = os.path.join(work, f"mpi-chain-{depth}.img")
    if os.path.exists(image):
        return image
    tree = os.path.join(work, f"mpi-chain-{depth}")
    subprocess.run(["rm", "-rf", tree], check=True)
    path = os.path.join(tree, "chain")
    for _ in range(depth):
        path = os.path.join(path, "d")
        os.makedirs(path)
        for f in range(30):
            open(os.path.join(path, f"file{f:02d}"), "w").close()
    subprocess.run(["truncate", "-s", "512M", image + ".new"], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-d", tree, image + ".new"], check=True)
    os.rename(image + ".new", image)
    subprocess.run(["rm", "-rf", tree], check=True)
    return image


def depth_series(work, tuskel, tuskel_mpi, machine_script, depth, runs):
    """The chain on machines of their own: rows, and the ratio of 4 ranks to 1."""
    image = chain_image(work, depth)
    mount = os.path.join(work, "mpi-chain-mount")
    os.makedirs(mount, exist_ok=True)
    devices = []
    try:
        for _ in range(4):
            devices.append(subprocess.run(["losetup", "-f", "--show", "-r", image], check=True,
                                          capture_output=True, text=True).stdout.strip())
        on_machines = [machine_script, mount, ":".join(devices)]
        target = os.path.join(mount, "chain")
        commands = [("tuskel, TUSKEL_JOBS=1", 0, ["env", "TUSKEL_JOBS=1"] + on_machines[:2] + [devices[0], tuskel, target])]
        # The same on one file of the chain: MPI's own start and end, and the
        # mounts, which no hand-over changes.
        for what, path in (("", target), (", one file", os.path.join(target, "d", "file00"))):
            for n in (1, 4):
                commands.append((f"tuskel-mpi, {n} rank{'s' if n > 1 else ''}, TUSKEL_JOBS=1{what}", n,
                                 ["env", "TUSKEL_JOBS=1"] + MPIRUN + ["-x", "TUSKEL_JOBS", "-n", str(n)] + on_machines + [tuskel_mpi, path]))
        print(f"depth: a chain {depth} deep, {len(commands)} commands, {runs} rounds", flush=True)
        samples = in_turns(commands[:3], runs, "depth")
        samples.update(in_turns(commands[3:], runs, "depth, one file"))
    finally:
        for device in devices:
            subprocess.run(["losetup", "-d", device], check=False)
    rows = [{"command": name, "ranks": n, "wall_s": quartiles(samples[name])} for name, n, _ in commands]
    ratios = [four / one for one, four in zip(samples[commands[1][0]], samples[commands[2][0]])]
    start = [four / one for one, four in zip(samples[commands[3][0]], samples[commands[4][0]])]
    return rows, quartiles(ratios), quartiles(start)


def main():
    work, tuskel, tuskel_mpi, slowfs, machine_script = sys.argv[1:6]
    files = int(os.environ.get("BENCH_MPI_FILES", "100000"))
    ranks = [int(n) for n in os.environ.get("BENCH_MPI_RANKS", "1 2 4 8 16").split()]
    runs = int(os.environ.get("BENCH_MPI_RUNS", "3"))
    delay_us = int(os.environ.get("BENCH_MPI_DELAY_US", "1000"))
    at_once = int(os.environ.get("BENCH_MPI_AT_ONCE", "16"))
    depth = int(os.environ.get("BENCH_MPI_DEPTH", "1000"))
    depth_runs = int(os.environ.get("BENCH_MPI_DEPTH_RUNS", "11"))
    results = os.environ.get("BENCH_RESULTS", os.path.join(HERE, "..", "results"))
    os.makedirs(results, exist_ok=True)
    began = time.monotonic()

    tree, directories, paths = made_once(work, files)
    mount = os.path.join(work, "mpi-mount")
    os.makedirs(mount, exist_ok=True)

    counts = os.path.join(work, "mpi-counts")

    def client(command):
        return [os.path.join(HERE, "rank.sh"), slowfs, str(delay_us), str(at_once), tree, mount, counts] + command

    commands = [("tuskel", 0, client([tuskel, mount]))]
    for n in ranks:
        commands.append((f"tuskel-mpi, {n} rank{'s' if n > 1 else ''}", n,
                         MPIRUN + ["-n", str(n)]
                         + client([tuskel_mpi, mount])))
    print(f"mpi: {paths:,} paths in {directories:,} directories, {len(commands)} commands, {runs} rounds",
          flush=True)
    samples, spent = in_turns(commands, runs, "mpi", counts, paths, delay_us / 1e6)
    rows = [{"command": name, "ranks": n, "wall_s": quartiles(samples[name])} for name, n, _ in commands]
    for row in rows:
        for key in ("requests_per_path", "mounted_s", "start_s", "in_flight", "idle_end_s", "after_last_s"):
            if spent[row["command"]]:
                row[key] = quartiles([went[key] for went in spent[row["command"]]])
    one = next((r for r in rows if r["ranks"] == 1), None)
    serial = rows[0]["wall_s"]["median"]
    lines = ["# tuskel-mpi: a simulation of many clients", "",
             f"{time.strftime('%Y-%m-%d', time.gmtime())}, {machine()}; "
             f"{runs} counted rounds after one to warm up, taking {(time.monotonic() - began) / 60:.0f} minutes.", "",
             "This simulates: each rank is a client in a mount namespace of its own, with its own mount of "
             f"slowfs at the same path, mirroring one tree on the local disk ({paths:,} paths in "
             f"{directories:,} directories, from bench/make_tree.py); slowfs answers every request after "
             f"{delay_us} µs and serves at most {at_once} at once per mount. The servers are not simulated "
             "(clients do not slow each other down), nor is a network between ranks (mpirun uses shared "
             "memory on one machine), and every rank is bound to the socket, all of the machine's cores, at any "
             "number of ranks (MPIRUN in run.py). Every run mounts afresh, so nothing is cached; every report was "
             "tuskel's, byte for byte.", "",
             "| command | wall time, s (quartiles) | over 1 rank | µs per path |",
             "|---|---:|---:|---:|"]
    for row in rows:
        w = row["wall_s"]
        ratio = f"{w['median'] / one['wall_s']['median']:.2f}" if one else "–"
        lines.append(f"| {row['command']} | {w['median']:.2f} ({w['low']:.2f}–{w['high']:.2f}) | {ratio} | "
                     f"{w['median'] * 1e6 / paths:.0f} |")
    for n, target in TARGETS.items():
        row = next((r for r in rows if r["ranks"] == n), None)
        if one and row:
            ratio = row["wall_s"]["median"] / one["wall_s"]["median"]
            verdict = "met" if ratio <= target else f"missed by {ratio / target:.2f} times"
            lines += ["", f"Target: {n} ranks at most {target} times 1 rank's wall time: {ratio:.2f}, {verdict}."]
    lines += ["", f"tuskel on one mount: {serial:.2f} s.", "", "![wall time by ranks](mpi.png)"]
    lines += ["", "## Where the time goes", "",
              "From each client's slowfs (its --count line) and rank.sh: the requests all clients served over "
              "the paths; the wait from the run's start until a client's mount was ready (mpirun starting it, "
              "and the mount) and until its first request (MPI starting too, and the first work handed to it); "
              f"the requests a client had in flight on average from its first request to the end of its last "
              f"(at most {at_once}); a client's idle end, from its last request to the last of any client "
              "(nothing left for it to walk); and the time from the last request of all to the run's end (MPI "
              "and mpirun ending). Medians over the rounds (quartiles); all but the requests per path and the "
              "time after the last request are each a median over the clients first.", "",
              "| command | requests per path | mounted, s | start, s | in flight | idle end, s "
              "| after the last request, s |",
              "|---|---:|---:|---:|---:|---:|---:|"]

    def cell(q, digits):
        return f"{q['median']:.{digits}f} ({q['low']:.{digits}f}–{q['high']:.{digits}f})"

    for row in (row for row in rows if "start_s" in row):
        lines.append(f"| {row['command']} | {cell(row['requests_per_path'], 3)} | {cell(row['mounted_s'], 2)} | "
                     f"{cell(row['start_s'], 2)} | {cell(row['in_flight'], 1)} | {cell(row['idle_end_s'], 2)} | "
                     f"{cell(row['after_last_s'], 2)} |")
    depth_rows, depth_ratio, start_ratio = [], None, None
    if depth > 0:
        depth_rows, depth_ratio, start_ratio = depth_series(work, tuskel, tuskel_mpi, machine_script, depth,
                                                            depth_runs)
        verdict = "met" if depth_ratio["median"] <= DEPTH_TARGET else \
            f"missed by {depth_ratio['median'] / DEPTH_TARGET:.2f} times"
        lines += ["", "## A hand-over at any depth", "",
                  f"A chain of directories {depth} deep with 30 files a level, in an ext4 image that every rank "
                  "mounts in a mount namespace of its own through a loop device of its own (tests/machine.sh), so "
                  "that each rank has its own device numbers and the same inodes; warm, TUSKEL_JOBS=1, "
                  f"{depth_runs} counted rounds. Every report was tuskel's.", "",
                  "| command | wall time, s (quartiles) |", "|---|---:|"]
        for row in depth_rows:
            w = row["wall_s"]
            lines.append(f"| {row['command']} | {w['median']:.2f} ({w['low']:.2f}–{w['high']:.2f}) |")
        lines += ["", f"Target: 4 ranks at most {DEPTH_TARGET} times 1 rank's wall time (median of the rounds' "
                  f"ratios): {depth_ratio['median']:.2f} ({depth_ratio['low']:.2f}–{depth_ratio['high']:.2f}), "
                  f"{verdict}. On one file of the chain, where nothing is handed over, 4 ranks take "
                  f"{start_ratio['median']:.2f} ({start_ratio['low']:.2f}–{start_ratio['high']:.2f}) times 1 "
                  "rank's wall time: MPI's own start and end, and the mounts."]
    load = os.getloadavg()
    lines[2] += f" Load average at the end: {load[0]:.1f}, {load[1]:.1f}, {load[2]:.1f} (1, 5, 15 minutes)."
    with open(os.path.join(results, "mpi.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(results, "mpi.json"), "w") as f:
        json.dump({"paths": paths, "directories": directories, "delay_us": delay_us, "at_once": at_once,
                   "rows": rows, "depth": depth, "depth_rows": depth_rows, "depth_ratio": depth_ratio,
                   "start_ratio": start_ratio,
                   "load_average": load}, f, indent=1)
    plot(rows, os.path.join(results, "mpi.png"), os.path.join(results, "mpi.dat"), serial)
    print("\n".join(lines))


if __name__ == "__main__":
    main()

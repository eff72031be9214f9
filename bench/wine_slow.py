#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows build's walk ahead under wine, on a slow file system and warm.

wine_slow.py TUSKEL_EXE SLOWFS WORK [ROUNDS] mirrors a seeded tree of
BENCH_SLOW_FILES files (3000) through slowfs, which answers every request
after BENCH_SLOW_DELAY_US (1000) µs, serves it to wine as drive S: of a
prefix of its own in WORK, and walks S:\\ with TUSKEL_JOBS=1 (the serial
walk), unset (the automatic choice) and 8, or the settings
BENCH_WINE_JOBS lists ("1 auto 8"), the commands taking turns, each round
starting one further on, slowfs mounted afresh before every run. Then the
same tree itself, in the cache, as drive W:, BENCH_WINE_WARM_ROUNDS (11)
rounds of TUSKEL_JOBS=1 and unset taking turns: wall and CPU time. It
checks that every run prints what the serial walk prints, and writes
BENCH_RESULTS/wine.md (default bench/results): the times of each over those
of TUSKEL_JOBS=1 in the same round, median and quartiles.
"""
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.environ.get("BENCH_RESULTS", os.path.join(HERE, "results"))
TARGET = 0.5  # wall, automatic choice / TUSKEL_JOBS=1, at most
# The warm walk of the automatic choice: CPU and wall at most the serial walk's
# times this, as on Linux.
WARM_CPU_TARGET = 1.10


def commands(exe, settings):
    """(name, executable, TUSKEL_JOBS or None) for each setting; "auto" leaves it unset. With BENCH_WINE_OTHER
    naming another build of tuskel.exe, its automatic choice as well, to compare two builds in one run."""
    made = [("tuskel", exe, None) if jobs == "auto" else (f"TUSKEL_JOBS={jobs}", exe, jobs) for jobs in settings]
    if os.environ.get("BENCH_WINE_OTHER"):
        made.append(("tuskel, other build", os.path.abspath(os.environ["BENCH_WINE_OTHER"]), None))
    return tuple(made)


# What this run cannot show: written here so that every run says it.
WINDOWS = [
    "Under wine every open and close of a file is a request to the wine server, one process that makes the "
    "system's open itself and answers one request at a time: while it waits 1 ms for each request of a path "
    "to slowfs, every other thread's open waits behind it. Only the status queries and reads that wine "
    "makes inside the program's own process overlap; its directory reads (a directory's listing and a "
    "status query of every entry) follow one another, never two at once, and while one runs the server "
    "makes its requests at well under half its pace. So under wine the walk ahead gains a few times at "
    "most, however many threads make the calls.",
    "",
    "Real Windows has no such server. On an SMB share a status query is one round trip to the server "
    "(SMB2 compounds its CREATE, QUERY_INFO and CLOSE), the probe's open, read and close three more, a "
    "directory's one open, which gives its identity, and its search a few more, and the client's redirector "
    "keeps as many requests of as many threads in flight on one connection as the server grants it credits "
    "for (hundreds). The walk ahead keeps up to 64 jobs in flight and takes, on the walking thread, only what "
    "a search has already "
    "buffered. The entries of a directory go ahead before the walk enters it (read from its search, made "
    "ahead while the walk is in a directory above it, up to eight levels), so the walk no longer waits a "
    "job's round trips for each directory it enters: what is left to wait for is the server's own pace. For a tree like "
    "this one, some 3,000 files at about four round trips and 300 directories at about three, the serial "
    "walk waits some 13,000 round trips; ahead, with 64 in flight, the same requests take the time of "
    "some 200, with a few more where the walk reaches a directory whose search is not yet back: well "
    "under a tenth of the serial time, where the server answers 64 requests at once as fast as one. "
    "This is reasoning from the requests each call makes, not a measurement.",
]


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    return low, high


def mounted(point):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == point for line in f)


def run_walk(exe, root, env, work):
    """Walks root under wine: its status, output, standard error, wall and CPU time (the wine process's own, user
    and system, not the wine server's)."""
    # To files: processes that wine starts may hold a pipe open.
    with open(os.path.join(work, "out"), "w+b") as out, open(os.path.join(work, "err"), "w+b") as err:
        begin = time.monotonic()
        child = subprocess.Popen(["wine", exe, root], env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - begin
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read(), wall, usage.ru_utime + usage.ru_stime


def ratio_row(values, serial, unit):
    ratios = [v / s for v, s in zip(values, serial)]
    low, high = quartiles(ratios)
    return f"{statistics.median(values):.{unit}f} | {statistics.median(ratios):.2f} ({low:.2f}-{high:.2f})"


def main():
    exe, slowfs, work = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    slow_commands = commands(exe, os.environ.get("BENCH_WINE_JOBS", "1 auto 8").split())
    if slow_commands[0][2] != "1":
        sys.exit("BENCH_WINE_JOBS: the first setting is 1, the serial walk the others are measured against")
    warm_rounds = int(os.environ.get("BENCH_WINE_WARM_ROUNDS", "11"))
    warm_commands = commands(exe, ["1", "auto"])
    files = int(os.environ.get("BENCH_SLOW_FILES", "3000"))
    delay = os.environ.get("BENCH_SLOW_DELAY_US", "1000")
    tree, point, prefix = (os.path.join(work, n) for n in ("tree", "slow", "prefix"))
    os.makedirs(work, exist_ok=True)
    if not os.path.isdir(tree):
        subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files), "1", tree], check=True)
    os.makedirs(point, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("TUSKEL_JOBS", None)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drive = os.path.join(prefix, "dosdevices", "s:")
    if os.path.lexists(drive):
        os.remove(drive)
    os.symlink(point, drive)
    # Kept running between runs; where one runs already, it is that one.
    subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walls = {name: [] for name, _, _ in slow_commands}
    served = {name: [] for name, _, _ in slow_commands}
    warm_walls = {name: [] for name, _, _ in warm_commands}
    warm_cpus = {name: [] for name, _, _ in warm_commands}
    expected = None
    started = time.monotonic()
    loads = [os.getloadavg()[0]]
    try:
        for round_ in range(rounds):
            for turn in range(len(slow_commands)):
                name, command_exe, jobs = slow_commands[(turn + round_) % len(slow_commands)]
                if mounted(point):
                    subprocess.run(["umount", point], check=True)
                daemon = subprocess.Popen([slowfs, "-f", "--count", "--delay", delay, tree, point],
                                          stderr=subprocess.PIPE, text=True)
                while not mounted(point):
                    time.sleep(0.002)
                run_env = dict(env, **({"TUSKEL_JOBS": jobs} if jobs else {}))
                status, printed, said_err, wall, _ = run_walk(command_exe, "S:\\", run_env, work)
                subprocess.run(["umount", point], check=True)
                try:
                    said = daemon.communicate(timeout=60)[1]
                except subprocess.TimeoutExpired:
                    # A mount namespace made meanwhile keeps a copy of the mount, and with it the file system,
                    # alive (run this in a mount namespace of its own: unshare -m --propagation private).
                    daemon.kill()
                    said = daemon.communicate()[1]
                    print(f"round {round_}: {name}: slowfs outlived its unmount; its requests are not counted",
                          flush=True)
                if status != 0 or said_err:
                    sys.exit(f"{name}: status {status}, {said_err!r}")
                if expected is None:
                    expected = printed
                elif printed != expected:
                    sys.exit(f"{name}: a report other than the first run's")
                walls[name].append(wall)
                found = re.search(r"(\d+) requests served", said)
                served[name].append(int(found.group(1)) if found else 0)
                loads.append(os.getloadavg()[0])
                print(f"round {round_}: {name} {wall:.1f} s", flush=True)
        # Warm: the tree itself, after a walk that brings it into the cache.
        warm = os.path.join(prefix, "dosdevices", "w:")
        if os.path.lexists(warm):
            os.remove(warm)
        os.symlink(tree, warm)
        warm_expected = None
        for round_ in range(-1, warm_rounds):
            for turn in range(len(warm_commands)):
                name, command_exe, jobs = warm_commands[(turn + max(round_, 0)) % len(warm_commands)]
                run_env = dict(env, **({"TUSKEL_JOBS": jobs} if jobs else {}))
                status, printed, said_err, wall, cpu = run_walk(command_exe, "W:\\", run_env, work)
                if status != 0 or said_err:
                    sys.exit(f"warm, {name}: status {status}, {said_err!r}")
                if warm_expected is None:
                    warm_expected = printed
                elif printed != warm_expected:
                    sys.exit(f"warm, {name}: a report other than the first run's")
                if round_ >= 0:
                    warm_walls[name].append(wall)
                    warm_cpus[name].append(cpu)
            loads.append(os.getloadavg()[0])
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    serial = walls["TUSKEL_JOBS=1"]
    wine_version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    lines = ["<!-- SPDX-License-Identifier: MIT -->", "# The Windows build under wine on a slow file system", "",
             f"{files:,} files of a seeded tree (`bench/make_tree.py {files} 1`) mirrored by `bench/slowfs`, "
             f"{delay} µs a request, as drive S: of wine ({wine_version}); "
             f"`wine tuskel.exe S:\\`, {rounds} rounds taking turns, slowfs mounted afresh before every run; "
             f"then the tree itself, warm, as drive W:, {warm_rounds} rounds taking turns. "
             f"Load average between {min(loads):.1f} and {max(loads):.1f} (sampled after every run), "
             f"{(time.monotonic() - started) / 60:.0f} minutes in all. Every run printed what the first printed.", "",
             "| command | wall, s (median) | wall / TUSKEL_JOBS=1 wall (median, quartiles) | requests per run |",
             "|---|---|---|---|"]
    for name, _, _ in slow_commands:
        lines.append(f"| {name} | {ratio_row(walls[name], serial, 1)} | {statistics.median(served[name]):,.0f} |")
    auto = statistics.median(w / s for w, s in zip(walls["tuskel"], serial)) if "tuskel" in walls else None
    if auto is not None:
        lines += ["", f"Target: the automatic choice at most {TARGET} times the serial walk's wall time: "
                  f"{'met' if auto <= TARGET else 'missed'} ({auto:.2f})."]
    if warm_rounds > 0:
        lines += ["", "Warm, the same tree in the cache (CPU: the wine process's user and system time; the wine "
                  "server's is not counted):", "",
                  "| command | wall, s (median) | wall / TUSKEL_JOBS=1 wall | CPU, s (median) | CPU / TUSKEL_JOBS=1 CPU |",
                  "|---|---|---|---|---|"]
        for name, _, _ in warm_commands:
            lines.append(f"| {name} | {ratio_row(warm_walls[name], warm_walls['TUSKEL_JOBS=1'], 2)} | "
                         f"{ratio_row(warm_cpus[name], warm_cpus['TUSKEL_JOBS=1'], 2)} |")
        cpu = statistics.median(c / s for c, s in zip(warm_cpus["tuskel"], warm_cpus["TUSKEL_JOBS=1"]))
        lines += ["", f"Target: warm, the automatic choice's CPU at most {WARM_CPU_TARGET} times the serial walk's: "
                  f"{'met' if cpu <= WARM_CPU_TARGET else 'missed'} ({cpu:.2f})."]
    lines += ["", "## Wine and Windows", "", *WINDOWS]
    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, "wine.md"), "w") as out:
        out.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs tuskel side by side with its floors, find and bfs, and writes results.

run.py WORK TUSKEL UNHARDENED FLOOR, called by bench/run once it has built
the programs (UNHARDENED "-" for none); trees are made in WORK, or reused.
Every measurement runs each command once to warm up and then RUNS more
times, the commands taking turns, each round starting one further on, so
that a ratio is taken within one round (pairwise) and a noisy neighbour hits
both sides alike. Time and CPU time come from wait4, peak memory from /usr/bin/time,
system calls from strace -c. Parts:

- warm: seeded trees shaped like source trees (BENCH_SIZES files);
- cold (as root): the same trees in an ext4 image on a loop device with
  direct I/O, mounted afresh before every run (BENCH_COLD_SIZES);
- depth: BENCH_DEPTH_FILES files at the bottom of a chain of directories
  BENCH_DEPTHS deep;
- memory: peak RSS on a directory of 200,000 entries, a chain 1,000 deep,
  and 1,000 levels of 120 long names each.

Results go to BENCH_RESULTS (default bench/results): results.md, with the
targets stated as met or missed, results.json and time-per-file.png.
"""
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.environ.get("BENCH_RESULTS", os.path.join(HERE, "results"))
SEED = 1

# Targets, for tuskel against the others in the same rounds.
PATH_FLOOR_RATIO = 0.68  # CPU, tuskel / path floor, warm, at most
FLOOR_RATIO = 1.05  # CPU, tuskel / floor, warm, at most
CALLS_PER_PATH = 3.6  # at most
DEPTH_RATIO = 1.3  # CPU per path at depth 1,000 / at depth 10, at most
PEAK_RSS_KIB = 4096  # on every tree, at most

# What the walk commands are called in tables and the plot, in the order of
# the legend; the plot draws tuskel last, on top of the others.
STYLE = {  # colour, point type, legend
    "tuskel": ("#d62728", 7, "tuskel"),
    "floor": ("#1f77b4", 5, "floor: relative calls, type from the listing"),
    "path floor": ("#9467bd", 9, "path floor: every call on the full path"),
    "find -L": ("#2ca02c", 11, "find -L: the walk only, no file opened"),
    "bfs -L": ("#ff7f0e", 13, "bfs -L: the walk only, no file opened"),
    "find -exec cat": ("#7f7f7f", 4, "find -exec cat: reads every byte"),
}


class Programs:
    def __init__(self, tuskel, unhardened, floor):
        self.tuskel, self.unhardened, self.floor = tuskel, unhardened, floor

    @classmethod
    def from_arguments(cls, tuskel, unhardened, floor):
        return cls(os.path.abspath(tuskel), None if unhardened == "-" else os.path.abspath(unhardened),
                   os.path.abspath(floor))


def walk_only(tool, tree):
    """find or bfs, walking as tuskel does: following links, skipping hidden
    names, naming every file and opening none."""
    return [tool, "-L", tree, "-name", ".*", "-prune", "-o", "-type", "f", "-print"]


def commands(programs, tree, cat=True, unhardened=True):
    chosen = [("tuskel", [programs.tuskel, tree])]
    if unhardened and programs.unhardened:
        chosen.append(("tuskel, unhardened", [programs.unhardened, tree]))
    chosen += [
        ("floor", [programs.floor, tree]),
        ("path floor", [programs.floor, "--paths", tree]),
        ("find -L", walk_only("find", tree)),
        ("bfs -L", walk_only("bfs", tree)),
    ]
    if cat:
        chosen.append(("find -exec cat", ["find", tree, "-type", "f", "-exec", "cat", "{}", "+"]))
    return chosen


def quartiles(values):
    """First quartile, median and third quartile."""
    if len(values) < 2:
        return values[0], values[0], values[0]
    return tuple(statistics.quantiles(values, n=4, method="inclusive"))


def spread(q, digits=2, scale=1.0):
    low, middle, high = (v * scale for v in q)
    return f"{middle:.{digits}f} ({low:.{digits}f}–{high:.{digits}f})"


def peak_rss(argv):
    """Peak RSS in KiB, from /usr/bin/time: a child of this Python process
    would carry the parent's size across the exec into its own peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def run_once(argv):
    """Wall seconds and CPU seconds (user and system) of one run."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def syscall_count(argv):
    with tempfile.NamedTemporaryFile("r") as summary:
        subprocess.run(["strace", "-f", "-c", "-o", summary.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in summary.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])  # % time, seconds, usecs/call, calls
    raise RuntimeError("no strace total")


def measure(jobs, runs, before_each=lambda: None):
    """{key: [(wall, cpu) per round]} for jobs [(key, argv)], taking turns."""
    samples = {key: [] for key, _ in jobs}
    for _, argv in jobs:  # warm-up
        before_each()
        run_once(argv)
    for round_number in range(runs):
        turn = round_number % len(jobs)
        for key, argv in jobs[turn:] + jobs[:turn]:
            before_each()
            samples[key].append(run_once(argv))
    return samples


def pairwise(samples, mine, theirs):
    """Quartiles of mine's CPU over theirs', round by round."""
    return quartiles([a[1] / b[1] for a, b in zip(samples[mine], samples[theirs]) if b[1] > 0])


def summarise(part, tree, paths, names, samples, counts=None, rss=None, key=lambda name: name):
    """One row per command: its time and, in the same rounds, tuskel's CPU
    time over its own. key gives a command's name in samples."""
    rows = []
    for name in names:
        mine = samples[key(name)]
        rows.append({
            "part": part, "tree": tree, "command": name, "paths": paths,
            "wall_s": quartiles([w for w, _ in mine]),
            "cpu_s": quartiles([c for _, c in mine]),
            "tuskel_cpu_over_this": pairwise(samples, key("tuskel"), key(name)),
            "syscalls": (counts or {}).get(name), "peak_rss_kib": (rss or {}).get(name),
        })
    return rows


# Trees.

def census_of(output):
    census = dict(line.split() for line in output.splitlines())
    return int(census["directories"]), int(census["paths"])


def source_tree(path, files):
    """The seeded tree of about files files, made unless a finished one is
    there; yields its census (directories, paths)."""
    census_file = path + ".census"
    if not os.path.exists(census_file):
        remove_tree(path)
        out = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files), str(SEED), path],
                             check=True, capture_output=True, text=True).stdout
        with open(census_file, "w") as f:
            f.write(out)
    with open(census_file) as f:
        return census_of(f.read())


def remove_tree(path):
    # shutil.rmtree recurses once a level, too deep for a chain of 1,000.
    subprocess.run(["rm", "-rf", "--one-file-system", path], check=True)


def made_once(path, make):
    """Makes a tree with make(path) under a temporary name, unless it is there."""
    if not os.path.isdir(path):
        remove_tree(path + ".tmp")
        make(path + ".tmp")
        os.rename(path + ".tmp", path)
    return path


def write_probe_files(directory, count, stem="f", name_length=0):
    """count files whose byte 1234 is real data, or empty ones with names
    name_length bytes long."""
    data = bytes(range(256)) * 8  # 2 KiB
    for i in range(count):
        name = f"{stem}{i:06}"
        if name_length:
            with open(os.path.join(directory, name + "x" * (name_length - len(name))), "wb"):
                pass
        else:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


def chain_tree(root, depth, files):
    """A chain of directories named d, depth deep, with files at the bottom."""
    def make(path):
        bottom = path
        os.mkdir(bottom)
        for _ in range(depth):  # os.makedirs would recurse once a level
            bottom = os.path.join(bottom, "d")
            os.mkdir(bottom)
        write_probe_files(bottom, files)
    return made_once(root, make)


def wide_tree(root):
    def make(path):
        os.makedirs(path)
        for i in range(200_000):
            open(os.path.join(path, f"entry{i:06}"), "wb").close()
    return made_once(root, make)


def deep_wide_tree(root, levels=1000, names=120, name_length=200):
    """levels levels of names files with long names each, and the next level
    among them, named d so that paths stay below the host's limit."""
    def make(path):
        level = path
        os.mkdir(level)
        for _ in range(levels):
            write_probe_files(level, names, "n", name_length)
            level = os.path.join(level, "d")
            os.mkdir(level)
    return made_once(root, make)


class LoopMount:
    """An ext4 image on a loop device with direct I/O, mounted at a directory."""

    def __init__(self, work, files):
        self.image = os.path.join(work, "cold.img")
        self.mount_point = os.path.join(work, "cold")
        os.makedirs(self.mount_point, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(files * 8192 + (256 << 20))  # each file holds at most 4 KiB of data
        subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(files * 3), self.image], check=True)
        self.device = subprocess.run(["losetup", "--find", "--show", "--direct-io=on", self.image],
                                     check=True, capture_output=True, text=True).stdout.strip()
        self.mount()

    def mount(self):
        subprocess.run(["mount", self.device, self.mount_point], check=True)

    def remount(self):
        subprocess.run(["umount", self.mount_point], check=True)
        self.mount()

    def close(self):
        subprocess.run(["umount", self.mount_point], check=False)
        subprocess.run(["losetup", "-d", self.device], check=False)
        os.remove(self.image)


def fits_in_cache(tree):
    """Whether cat can read the whole tree and leave it cached: its files'
    apparent size (holes read as zeros fill the page cache too) must stay
    under a third of the memory."""
    total, stack = 0, [tree]
    while stack:
        with os.scandir(stack.pop()) as entries:
            for entry in entries:
                if entry.is_dir(follow_symlinks=False):
                    stack.append(entry.path)
                elif entry.is_file(follow_symlinks=False):
                    total += entry.stat(follow_symlinks=False).st_size
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return total < memory // 3, total


# The parts of the benchmark.

def warm_part(programs, work, sizes, runs, notes):
    rows = []
    for files in sizes:
        tree = os.path.join(work, f"tree-{files}")
        directories, paths = source_tree(tree, files)
        cat, size = fits_in_cache(tree)
        if not cat:
            notes.append(f"`find -exec cat` is left out at {paths:,} paths: it would read {size / 2**30:.0f} GiB "
                         "(mostly holes, which fill the page cache like data), more than stays cached.")
        cmds = commands(programs, tree, cat)
        print(f"warm: {paths:,} paths in {directories:,} directories", flush=True)
        samples = measure(cmds, runs)
        counts = {name: syscall_count(argv) for name, argv in cmds}
        rss = {name: peak_rss(argv) for name, argv in cmds}
        rows += summarise("warm", f"{paths:,} paths", paths, [n for n, _ in cmds], samples, counts, rss)
    return rows


def cold_part(programs, work, sizes, runs):
    rows = []
    for files in sizes:
        mount = LoopMount(work, files)
        try:
            tree = os.path.join(mount.mount_point, "tree")
            out = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files), str(SEED), tree],
                                 check=True, capture_output=True, text=True).stdout
            directories, paths = census_of(out)
            cmds = commands(programs, tree, unhardened=False)
            print(f"cold: {paths:,} paths in {directories:,} directories", flush=True)
            samples = measure(cmds, runs, mount.remount)
            rows += summarise("cold", f"{paths:,} paths", paths, [n for n, _ in cmds], samples)
        finally:
            mount.close()
    return rows


def depth_part(programs, work, depths, files, runs):
    """Rows per depth, and per command the quartiles of its CPU per path at
    the deepest over that at depth 10 (or the shallowest), round by round."""
    trees = {depth: chain_tree(os.path.join(work, f"depth-{depth}-{files}"), depth, files) for depth in depths}
    names = [n for n, _ in commands(programs, "", cat=False, unhardened=False)]
    jobs = [((name, depth), argv) for depth, tree in trees.items()
            for name, argv in commands(programs, tree, cat=False, unhardened=False)]
    print(f"depth: {files:,} files at depths {', '.join(map(str, depths))}", flush=True)
    samples = measure(jobs, runs)
    rows = []
    for depth, tree in trees.items():
        rss = {"tuskel": peak_rss([programs.tuskel, tree])}
        rows += summarise("depth", depth, files, names, samples, rss=rss, key=lambda name, d=depth: (name, d))
    base = 10 if 10 in depths else min(depths)
    growth = {"from": base, "to": max(depths)}
    for name in names:
        growth[name] = pairwise(samples, (name, max(depths)), (name, base))
    return rows, growth


def memory_part(programs, work):
    trees = [
        ("one directory of 200,000 entries", wide_tree(os.path.join(work, "wide"))),
        ("a chain 1,000 directories deep", chain_tree(os.path.join(work, "deep"), 1000, 1)),
        ("1,000 levels of 120 names of 200 bytes", deep_wide_tree(os.path.join(work, "deep-wide"))),
    ]
    print("memory: peak RSS on extreme trees", flush=True)
    table = {}
    for label, tree in trees:
        table[label] = {name: peak_rss(argv) for name, argv in commands(programs, tree, cat=False)}
    return table


# Reporting.

def judged(value, target):
    """Whether a value that must be at most target is: met, or missed by how much."""
    return "met" if value <= target else f"missed by {(value / target - 1) * 100:.0f} %"


def targets(rows, depth_growth, memory):
    lines = []
    warm = [r for r in rows if r["part"] == "warm"]
    for other, target in (("path floor", PATH_FLOOR_RATIO), ("floor", FLOOR_RATIO)):
        verdicts = [f"{r['tree']} {spread(r['tuskel_cpu_over_this'])}, {judged(r['tuskel_cpu_over_this'][1], target)}"
                    for r in warm if r["command"] == other]
        lines.append(f"- Warm CPU, tuskel over the {other}, at most {target}: " + "; ".join(verdicts) + ".")
    verdicts = [f"{r['tree']} {r['syscalls'] / r['paths']:.2f}, {judged(r['syscalls'] / r['paths'], CALLS_PER_PATH)}"
                for r in warm if r["command"] == "tuskel"]
    lines.append(f"- System calls per path, at most {CALLS_PER_PATH}: " + "; ".join(verdicts) + ".")
    if depth_growth and depth_growth["from"] == 10 and depth_growth["to"] == 1000:
        q = depth_growth["tuskel"]
        lines.append(f"- CPU per path at depth 1,000 over depth 10, at most {DEPTH_RATIO}: "
                     f"{spread(q)}, {judged(q[1], DEPTH_RATIO)}.")
    peaks = [(r["peak_rss_kib"], f"depth {r['tree']:,}" if r["part"] == "depth" else f"{r['part']} {r['tree']}")
             for r in rows if r["command"] == "tuskel" and r["peak_rss_kib"]]
    peaks += [(by_command["tuskel"], label) for label, by_command in memory.items()]
    if peaks:
        worst, where = max(peaks)
        over = [label for kib, label in peaks if kib > PEAK_RSS_KIB]
        lines.append(f"- Peak RSS on every tree, at most {PEAK_RSS_KIB // 1024} MiB: largest {worst / 1024:.1f} MiB "
                     f"({where}), {judged(worst, PEAK_RSS_KIB)}"
                     + (f"; over it on: {', '.join(over)}" if over else "") + ".")
    lines.append("")
    lines.append("Ratios are medians of the per-round ratios of CPU time (user and system), "
                 "with their quartiles in brackets.")
    return lines


def size_table(rows):
    lines = ["| cache | paths | command | wall s | µs per path | CPU s | tuskel CPU / this CPU | calls per path | peak RSS |",
             "|---|---:|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        calls = f"{r['syscalls'] / r['paths']:.2f}" if r["syscalls"] else "–"
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        ratio = "1" if r["command"] == "tuskel" else spread(r["tuskel_cpu_over_this"])
        lines.append(f"| {r['part']} | {r['paths']:,} | {r['command']} | {spread(r['wall_s'], 3)} | "
                     f"{r['wall_s'][1] / r['paths'] * 1e6:.2f} | {r['cpu_s'][1]:.3f} | {ratio} | {calls} | {rss} |")
    return lines


def growth_line(rows):
    """Time per path at the largest warm tree over that at the smallest."""
    warm = [r for r in rows if r["part"] == "warm"]
    sizes = sorted({r["paths"] for r in warm})
    if len(sizes) < 2:
        return []
    parts = []
    for name in STYLE:
        per_path = {r["paths"]: r["wall_s"][1] / r["paths"] for r in warm if r["command"] == name}
        if sizes[0] in per_path and sizes[-1] in per_path:
            parts.append(f"{name} {per_path[sizes[-1]] / per_path[sizes[0]]:.2f}")
    return [f"Warm time per path (median wall) at {sizes[-1]:,} paths over that at {sizes[0]:,}: "
            + ", ".join(parts) + "."]


def hardening_line(rows):
    """What the hardening costs: tuskel's CPU over the unhardened build's."""
    verdicts = [f"{r['tree']} {spread(r['tuskel_cpu_over_this'])}" for r in rows
                if r["part"] == "warm" and r["command"] == "tuskel, unhardened"]
    return ["What the hardening costs, warm CPU of tuskel over the unhardened build's: "
            + "; ".join(verdicts) + "."] if verdicts else []


def depth_table(rows, growth, files):
    lines = [f"{files:,} files at the bottom of a chain of directories named `d`.", "",
             "| depth | command | wall s | µs per path | CPU µs per path | tuskel CPU / this CPU |",
             "|---:|---|---:|---:|---:|---:|"]
    for r in rows:
        ratio = "1" if r["command"] == "tuskel" else spread(r["tuskel_cpu_over_this"])
        lines.append(f"| {r['tree']:,} | {r['command']} | {spread(r['wall_s'], 3)} | "
                     f"{r['wall_s'][1] / files * 1e6:.2f} | {r['cpu_s'][1] / files * 1e6:.2f} | {ratio} |")
    lines += ["", f"CPU per path at depth {growth['to']:,} over depth {growth['from']:,}, round by round: "
              + ", ".join(f"{name} {spread(growth[name])}" for name in STYLE if name in growth) + "."]
    return lines


def memory_table(memory):
    names = list(next(iter(memory.values())))
    lines = ["| tree | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for label, by_command in memory.items():
        lines.append(f"| {label} | " + " | ".join(f"{by_command[n] / 1024:.1f} MiB" for n in names) + " |")
    return lines


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, Linux {platform.release()}"


def file_system(path):
    return subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True, text=True).stdout.strip()


def tuskel_version():
    head = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"], capture_output=True, text=True)
    return head.stdout.strip() or "unknown"


# The plot: one panel per part, time per path on a log scale, and the legend
# in a panel of its own.

def log_ticks(low, high):
    """1-2-5 ticks from low to high."""
    ticks = []
    for exponent in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1):
        for mantissa in (1, 2, 5):
            value = mantissa * 10 ** exponent
            if low <= value <= high:
                ticks.append(value)
    return ticks


def tick_label(value):
    """A tree size to two significant digits: 10k, 100k, 1M."""
    for size, suffix in ((1e6, "M"), (1e3, "k"), (1, "")):
        if value >= size:
            scaled = value / size
            return f"{round(scaled, 1 - math.floor(math.log10(scaled))):g}{suffix}"
    return f"{value:g}"


def plot(rows, png, data, caption):
    panels = []
    with open(data, "w") as f:
        f.write("# SPDX-License-Identifier: MIT\n")
        index = 0
        for part, title, xlabel in (("warm", "Warm cache, by tree size", "paths in the tree"),
                                    ("cold", "Cold cache (fresh mount, direct I/O), by tree size", "paths in the tree"),
                                    ("depth", "Warm cache, by depth: {:,} files at the bottom of a chain",
                                     "depth of the files")):
            points = [r for r in rows if r["part"] == part]
            if not points:
                continue
            title = title.format(points[0]["paths"])
            series = []
            for name in [n for n in STYLE if n != "tuskel"] + ["tuskel"]:  # tuskel on top
                mine = [r for r in points if r["command"] == name]
                if not mine:
                    continue
                for r in mine:
                    x = r["tree"] if part == "depth" else r["paths"]
                    low, middle, high = (v / r["paths"] * 1e6 for v in r["wall_s"])
                    f.write(f"{x} {middle} {low} {high}\n")
                f.write("\n\n")
                series.append((index, name))
                index += 1
            xs = sorted({r["tree"] if part == "depth" else r["paths"] for r in points})
            ys = [v / r["paths"] * 1e6 for r in points if r["command"] in STYLE for v in r["wall_s"]]
            label = (lambda x: f"{x:,}") if part == "depth" else tick_label
            panels.append((title, xlabel, xs, label, min(ys), max(ys), series))
    script = ["set terminal pngcairo size 1200,900 font 'sans,11'", "set encoding utf8", f"set output '{png}'",
              "set multiplot layout 2,2", "set grid", "unset key", "set logscale xy"]
    for title, xlabel, xs, label, low, high, series in panels:
        xmin, xmax = xs[0] / 1.6, xs[-1] * 1.6
        ymin, ymax = low / 1.3, high * 1.3
        ticks = ", ".join(f"'{label(x)}' {x}" for x in xs)
        yticks = ", ".join(f"'{y:g}' {y}" for y in log_ticks(ymin, ymax))
        script += [f"set title '{title}'", f"set xlabel '{xlabel}'",
                   "set ylabel 'µs per path (median wall time; bars: quartiles)'",
                   f"set xrange [{xmin}:{xmax}]", f"set yrange [{ymin}:{ymax}]",
                   f"set xtics ({ticks})", f"set ytics ({yticks})"]
        curves = []
        for index, name in series:
            colour, point, _ = STYLE[name]
            width = 3 if name == "tuskel" else 1.5
            curves.append(f"'{data}' index {index} using 1:2:3:4 with yerrorlines lc rgb '{colour}' "
                          f"lw {width} pt {point} ps 1.2 notitle")
        script.append("plot " + ", \\\n     ".join(curves))
    drawn = [name for name in STYLE if any(name == n for *_, series in panels for _, n in series)]
    script += ["unset title", "unset xlabel", "unset ylabel", "unset grid", "unset border", "unset tics",
               "unset logscale", "set xrange [0:1]", "set yrange [0:1]",
               "set key center center box Left reverse spacing 1.5 width 1 font 'sans,11'",
               f"set label 1 \"{caption}\" at graph 0.5, graph 0.06 center font 'sans,10'"]
    script.append("plot " + ", ".join(
        f"NaN with linespoints lc rgb '{STYLE[n][0]}' lw {3 if n == 'tuskel' else 1.5} pt {STYLE[n][1]} "
        f"ps 1.2 title '{STYLE[n][2]}'" for n in drawn))
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)


def numbers(env, default):
    return [int(s) for s in os.environ.get(env, default).split()]


def main():
    started = time.monotonic()
    begun = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    work = sys.argv[1]
    programs = Programs.from_arguments(*sys.argv[2:5])
    sizes = numbers("BENCH_SIZES", "10000 100000 1000000")
    cold_sizes = numbers("BENCH_COLD_SIZES", "10000 100000")
    depths = numbers("BENCH_DEPTHS", "1 10 100 1000")
    depth_files = int(os.environ.get("BENCH_DEPTH_FILES", "50000"))
    # Eleven rounds keep the median ratio steady against a noisy neighbour.
    runs = int(os.environ.get("RUNS", "11"))
    cold_runs = int(os.environ.get("BENCH_COLD_RUNS", "5"))
    os.makedirs(RESULTS, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    load = os.getloadavg()[0]
    notes = []
    if not programs.unhardened:
        notes.append("`tuskel, unhardened` is left out: this tuskel's build has no hardening to turn off.")
    rows = warm_part(programs, work, sizes, runs, notes)
    if cold_sizes and os.geteuid() != 0:
        notes.append("Cold cache: not run, since mounting a loop device needs root.")
    elif cold_sizes:
        rows += cold_part(programs, work, cold_sizes, cold_runs)
    depth_rows, growth = depth_part(programs, work, depths, depth_files, runs) if depth_files and depths else ([], None)
    memory = memory_part(programs, work)
    minutes = max(1, round((time.monotonic() - started) / 60))
    cold_rounds = f", {cold_runs} cold" if any(r["part"] == "cold" for r in rows) else ""
    report = [
        "<!-- SPDX-License-Identifier: MIT -->", "# Benchmark results", "",
        f"Measured {begun} on {machine()}, trees on {file_system(work)}; "
        f"tuskel {tuskel_version()}; load average {load:.1f} at the start. {runs} counted rounds warm and in the "
        f"depth series{cold_rounds}, each after a warm-up round; the commands take turns, each round starting "
        f"one further on. The run took {minutes} minute{'s' if minutes > 1 else ''}.", "",
        "## Targets", ""] + targets(rows + depth_rows, growth, memory) + [
        "", "## By tree size", ""] + ([n for note in notes for n in (note, "")]) + size_table(rows) + [""] + growth_line(rows) + [""] + hardening_line(rows) + [
        "", "`find -L` and `bfs -L` are `-L ROOT -name '.*' -prune -o -type f -print`: the same walk, "
        "opening no file. `find -exec cat` is `find ROOT -type f -exec cat {} +`. "
        "Calls per path count every system call of the run over the paths it probes."]
    if depth_rows:
        report += ["", "## Depth series", ""] + depth_table(depth_rows, growth, depth_files)
    report += ["", "## Peak memory on extreme trees", ""] + memory_table(memory)
    with open(os.path.join(RESULTS, "results.md"), "w") as f:
        f.write("\n".join(report) + "\n")
    with open(os.path.join(RESULTS, "results.json"), "w") as f:
        json.dump({"rows": rows + depth_rows, "depth_growth": growth, "memory": memory}, f, indent=1)
    caption = f"{begun}, {machine()}\\n{runs} rounds warm and by depth{cold_rounds}"
    plot(rows + depth_rows, os.path.join(RESULTS, "time-per-file.png"), os.path.join(RESULTS, "time-per-file.dat"),
         caption)
    print("\n".join(report))


if __name__ == "__main__":
    main()

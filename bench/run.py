#!/usr/bin/env python3
"""Runs tuskel side by side with its floor and with find, and writes results.

Called by bench/run, which builds the programs. For each tree size it makes
(or reuses) a seeded tree, then runs every command once to warm the cache and
RUNS more times, the commands taking turns, each run in a different order.
Time and peak memory come from wait4 (what /usr/bin/time reports); system
calls from strace -c. As root it also runs each command cold, on the tree in
an ext4 image on a loop device with direct I/O, mounted afresh before every
run. Results go to bench/results/.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "results")
SEED = 1


def commands(bin_dir, tree, with_cat=True):
    cat = [("find -type f -exec cat", ["find", tree, "-type", "f", "-exec", "cat", "{}", "+"])]
    return [
        ("tuskel", [os.path.join(bin_dir, "tuskel"), tree]),
        ("floor (pread)", [os.path.join(bin_dir, "floor"), tree]),
        ("floor (lseek+read)", [os.path.join(bin_dir, "floor-seek"), tree]),
    ] + (cat if with_cat else []) + [
        ("find -type f", ["find", tree, "-type", "f"]),
    ]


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


def peak_rss(argv):
    """Peak RSS in KiB, from /usr/bin/time: a child of this Python process
    would carry the parent's size across the exec into its own peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def run_once(argv):
    """Wall seconds and CPU seconds of one run."""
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


def make_tree(path, files):
    """Makes the tree unless a finished one is there; yields its census."""
    census_file = path + ".census"
    if not os.path.exists(census_file):
        shutil.rmtree(path, ignore_errors=True)
        out = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files),
                              str(SEED), path], check=True, capture_output=True, text=True).stdout
        with open(census_file, "w") as f:
            f.write(out)
    with open(census_file) as f:
        census = dict(line.split() for line in f)
    return int(census["directories"]), int(census["paths"])


def measure(cmds, runs, before_each=lambda: None):
    samples = {name: [] for name, _ in cmds}
    for name, argv in cmds:  # warm-up
        before_each()
        run_once(argv)
    for run in range(runs):
        order = cmds[run % len(cmds):] + cmds[:run % len(cmds)]
        for name, argv in order:
            before_each()
            samples[name].append(run_once(argv))
    return samples


def summarise(cache, files, directories, paths, cmds, samples, counts, rss):
    rows = []
    tuskel_cpu = [cpu for _, cpu in samples["tuskel"]]
    tuskel_wall = statistics.median(w for w, _ in samples["tuskel"])
    for name, _ in cmds:
        walls = [w for w, _ in samples[name]]
        cpus = [c for _, c in samples[name]]
        # Pairwise: tuskel's run against this command's run of the same round.
        cpu_ratio = statistics.median(t / c for t, c in zip(tuskel_cpu, cpus)) if all(cpus) else None
        rows.append({
            "cache": cache, "command": name, "files": files, "directories": directories,
            "paths": paths, "median_s": statistics.median(walls), "min_s": min(walls),
            "max_s": max(walls), "cpu_median_s": statistics.median(cpus),
            "ratio_to_tuskel": statistics.median(walls) / tuskel_wall,
            "tuskel_cpu_over_this": cpu_ratio,
            "syscalls": counts.get(name), "peak_rss_kib": rss.get(name),
        })
    return rows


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


def fmt_rows(rows):
    lines = ["| cache | command | files | median s (min–max) | ratio to tuskel | "
             "tuskel CPU / this CPU | syscalls per file | peak RSS |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        calls = f"{r['syscalls'] / r['paths']:.2f}" if r["syscalls"] else "–"
        cpu = f"{r['tuskel_cpu_over_this']:.3f}" if r["tuskel_cpu_over_this"] else "–"
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        lines.append(
            f"| {r['cache']} | {r['command']} | {r['paths']:,} | {r['median_s']:.3f} "
            f"({r['min_s']:.3f}–{r['max_s']:.3f}) | {r['ratio_to_tuskel']:.2f} | {cpu} | {calls} | "
            f"{rss} |")
    return lines


def plot(rows, png):
    data = os.path.join(RESULTS, "time-per-file.dat")
    names = []
    with open(data, "w") as f:
        for cache in ("warm", "cold"):
            for name in dict.fromkeys(r["command"] for r in rows):
                points = [r for r in rows if r["command"] == name and r["cache"] == cache]
                if not points:
                    continue
                names.append(f"{name}, {cache}")
                f.write(f'"{name}, {cache}"\n')
                for r in points:
                    f.write(f"{r['paths']} {r['median_s'] / r['paths'] * 1e6}\n")
                f.write("\n\n")
    script = f"""
set terminal pngcairo size 900,560
set output '{png}'
set logscale xy
set xlabel 'files in the tree'
set ylabel 'microseconds per file (median wall time)'
set key outside right
set grid
plot for [i=0:{len(names) - 1}] '{data}' index i using 1:2 with linespoints title columnheader(1)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def memory_trees(work, bin_dir):
    """Peak RSS of tuskel on a 200,000-entry directory and a 1,000-deep chain."""
    wide = os.path.join(work, "wide")
    if not os.path.isdir(wide):
        os.makedirs(wide + ".tmp", exist_ok=True)
        for i in range(200_000):
            open(os.path.join(wide + ".tmp", f"entry{i:06}"), "wb").close()
        os.rename(wide + ".tmp", wide)
    deep = os.path.join(work, "deep")
    if not os.path.isdir(deep):
        path = deep
        for _ in range(1000):
            path = os.path.join(path, "d")
            os.makedirs(path, exist_ok=True)
        open(os.path.join(path, "file"), "wb").close()
    lines = ["| tree | tuskel peak RSS | floor peak RSS |", "|---|---:|---:|"]
    for label, tree in (("one directory of 200,000 entries", wide), ("a chain 1,000 directories deep", deep)):
        rss = [peak_rss([os.path.join(bin_dir, b), tree]) for b in ("tuskel", "floor")]
        lines.append(f"| {label} | {rss[0] / 1024:.1f} MiB | {rss[1] / 1024:.1f} MiB |")
    return lines


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    sizes = [int(s) for s in os.environ.get("BENCH_SIZES", "10000 100000 1000000").split()]
    cold_sizes = [int(s) for s in os.environ.get("BENCH_COLD_SIZES", "10000 100000").split()]
    # Eleven pairs keep the median ratio steady against a noisy neighbour.
    runs = int(os.environ.get("RUNS", "11"))
    cold_runs = int(os.environ.get("BENCH_COLD_RUNS", "5"))
    os.makedirs(RESULTS, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    rows, skipped_cat = [], []
    for files in sizes:
        tree = os.path.join(work, f"tree-{files}")
        directories, paths = make_tree(tree, files)
        with_cat, size = fits_in_cache(tree)
        if not with_cat:
            print(f"{files} files: cat would read {size >> 30} GiB, more than stays cached; left out", flush=True)
            skipped_cat.append((paths, size))
        cmds = commands(bin_dir, tree, with_cat)
        print(f"warm, {paths} paths in {directories} directories", flush=True)
        samples = measure(cmds, runs)
        counts = {name: syscall_count(argv) for name, argv in cmds}
        rss = {name: peak_rss(argv) for name, argv in cmds}
        rows += summarise("warm", files, directories, paths, cmds, samples, counts, rss)
    if os.geteuid() != 0:
        print("cold cache: skipped, since mounting a loop device needs root", flush=True)
    else:
        for files in cold_sizes:
            mount = LoopMount(work, files)
            try:
                tree = os.path.join(mount.mount_point, "tree")
                directories, paths = census_copy(os.path.join(work, f"tree-{files}"), tree, files)
                cmds = commands(bin_dir, tree)
                print(f"cold, {paths} paths in {directories} directories", flush=True)
                samples = measure(cmds, cold_runs, mount.remount)
                rows += summarise("cold", files, directories, paths, cmds, samples, {}, {})
            finally:
                mount.close()
    memory = memory_trees(work, bin_dir)
    cores = os.cpu_count()
    notes = [f"`find -exec cat` is left out at {p:,} files: it would read {b / 2**30:.0f} GiB (mostly holes, "
             "which fill the page cache like data), more than memory holds, so nothing would stay warm."
             for p, b in skipped_cat]
    table = [f"Measured {time.strftime('%Y-%m-%d')} on {cores} cores: {runs} counted runs warm, {cold_runs} cold, "
             "each after a warm-up; the commands take turns, in a new order every run.", ""] + notes + ([""] if notes else []) + fmt_rows(rows) + ["", "Peak memory on extreme trees:", ""] + memory
    with open(os.path.join(RESULTS, "results.md"), "w") as f:
        f.write("\n".join(table) + "\n")
    with open(os.path.join(RESULTS, "results.json"), "w") as f:
        json.dump(rows, f, indent=1)
    plot(rows, os.path.join(RESULTS, "time-per-file.png"))
    print("\n".join(table))


def census_copy(source, target, files):
    """Makes the cold tree: the same generator and seed, inside the mount."""
    if not os.path.isdir(source):
        make_tree(source, files)
    out = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files), str(SEED), target],
                         check=True, capture_output=True, text=True).stdout
    census = dict(line.split() for line in out.splitlines())
    return int(census["directories"]), int(census["paths"])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs tuskel side by side with its floors, find, bfs and fd, and writes results.

run.py WORK TUSKEL UNHARDENED FLOOR SLOWFS, called by bench/run once it has
built the programs (UNHARDENED "-" for none); trees are made in WORK, or
reused. tuskel runs twice in every part: as "tuskel" (TUSKEL_JOBS unset, the
automatic choice) and as "TUSKEL_JOBS=1" (the serial walk, no thread). Every
measurement runs each command once to warm up and then RUNS more times, the
commands taking turns, each round starting one further on, so that a ratio
is taken within one round (pairwise) and a noisy neighbour hits both sides
alike. Time and CPU time come from wait4, peak memory from /usr/bin/time,
system calls counted by the kernel (perf stat), device reads from the loop device's
statistics. Parts:

- warm: seeded trees shaped like source trees (BENCH_SIZES files);
- cold (as root): the same trees in an ext4 image on a loop device with
  direct I/O, mounted afresh before every run (BENCH_COLD_SIZES); in every
  round, fio's 4 KiB random-read rate on that device with libaio at queue
  depth 64 (the limit) and with 64 threads of blocking reads (the limit of a
  thread waiting for each read), and the CPU that took the most interrupts
  during each run; after the rounds, fio at queue depths 1, 16 and 64;
- slow: a seeded tree of BENCH_SLOW_FILES files mirrored through slowfs,
  which answers every request after a delay, mounted afresh before every run;
- depth: BENCH_DEPTH_FILES files at the bottom of a chain of directories
  BENCH_DEPTHS deep;
- memory: peak RSS on a directory of 200,000 entries, a chain 1,000 deep,
  and 1,000 levels of 120 long names each.

Results go to BENCH_RESULTS (default bench/results): results.md, with the
targets stated as met or missed, results.json and time-per-file.png.
"""
import contextlib
import json
import math
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.environ.get("BENCH_RESULTS", os.path.join(HERE, "results"))
SEED = 1
SERIAL = "TUSKEL_JOBS=1"  # the serial walk's command, and its name in tables
FD_THREADS = (1, 4, 16)
FIO_DEPTHS = (1, 16, 64)

# Targets, for tuskel against the others in the same rounds.
COLD_RATIO = 0.20  # wall, tuskel / TUSKEL_JOBS=1, cold, at most (stated for 100k paths)
COLD_LIMIT_RATIO = 1.25  # µs per path over fio's limit per path (libaio, queue depth 64), cold, at most
COLD_CPU_RATIO = 1.0  # CPU, tuskel / TUSKEL_JOBS=1, cold, at most
# fio in every cold round: name, engine, queue depth, threads.
FIO_ROUNDS = (("libaio QD 64", "libaio", 64, 1), ("64 threads, blocking", "psync", 1, 64))
SLOW_RATIO = 0.10  # wall, tuskel / TUSKEL_JOBS=1, slow file system, at most
SERIAL_CPU_RATIO = 1.10  # CPU, tuskel / TUSKEL_JOBS=1, warm, at most
SERIAL_WALL_RATIO = 1.0  # wall, tuskel / TUSKEL_JOBS=1, warm, at most: no slower
SERIAL_CALLS_ABOVE = 0.2  # system calls per path, tuskel less TUSKEL_JOBS=1, warm, at most
PATH_FLOOR_RATIO = 0.68  # CPU, tuskel / path floor, warm, at most
FLOOR_RATIO = 1.05  # CPU, tuskel / floor, warm, at most
CALLS_PER_PATH = 3.6  # at most
DEPTH_RATIO = 1.3  # CPU per path at depth 1,000 / at depth 10, at most
PEAK_RSS_KIB = 8192  # tuskel, on every tree, cold or warm, at most
SERIAL_PEAK_RSS_KIB = 4096  # TUSKEL_JOBS=1, the serial walk's own figure, at most

# What the commands are called in tables and the plot, in the order of the
# legend; the plot draws tuskel last, on top of the others.
STYLE = {  # colour, point type, legend
    "tuskel": ("#d62728", 7, "tuskel (TUSKEL_JOBS unset: automatic)"),
    SERIAL: ("#8c564b", 6, "TUSKEL_JOBS=1: the serial walk"),
    "floor": ("#1f77b4", 5, "floor: relative calls, type from the listing"),
    "path floor": ("#9467bd", 9, "path floor: every call on the full path"),
    "find -L": ("#2ca02c", 11, "find -L: the walk only, no file opened"),
    "bfs -L": ("#ff7f0e", 13, "bfs -L: the walk only, no file opened"),
    "fdfind -j 1": ("#17becf", 1, "fdfind -L -j 1: the walk only, 1 thread"),
    "fdfind -j 4": ("#0d8f9c", 2, "fdfind -L -j 4: the walk only, 4 threads"),
    "fdfind -j 16": ("#075a62", 3, "fdfind -L -j 16: the walk only, 16 threads"),
    "find -exec cat": ("#7f7f7f", 4, "find -exec cat: reads every byte"),
    "fio QD 1": ("#bcbd22", 8, "fio, 4 KiB random reads, QD 1: µs per read"),
    "fio QD 16": ("#8c8d12", 10, "fio, QD 16: µs per read"),
    "fio QD 64": ("#5c5d08", 12, "fio, QD 64: µs per read (the limit)"),
}


class Programs:
    def __init__(self, tuskel, unhardened, floor, slowfs):
        self.tuskel, self.unhardened, self.floor, self.slowfs = tuskel, unhardened, floor, slowfs

    @classmethod
    def from_arguments(cls, tuskel, unhardened, floor, slowfs):
        return cls(os.path.abspath(tuskel), None if unhardened == "-" else os.path.abspath(unhardened),
                   os.path.abspath(floor), os.path.abspath(slowfs))


def walk_only(tool, tree):
    """find or bfs, walking as tuskel does: following links, skipping hidden
    names, naming every file and opening none."""
    return [tool, "-L", tree, "-name", ".*", "-prune", "-o", "-type", "f", "-print"]


def fd_walk(threads, tree):
    """fd (Debian's fdfind), walking as tuskel does: -L follows links, hidden
    names are skipped by default, -I reads no ignore file, -t f names the
    files (the empty pattern matches every name); it opens none."""
    return ["fdfind", "-L", "-I", "-t", "f", "-j", str(threads), "", tree]


def tuskel_commands(programs, tree):
    """tuskel with the automatic choice, and the serial walk."""
    return [("tuskel", [programs.tuskel, tree]), (SERIAL, [SERIAL, programs.tuskel, tree])]


def commands(programs, tree, cat=True, unhardened=True):
    chosen = tuskel_commands(programs, tree)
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


def cold_commands(programs, tree):
    return tuskel_commands(programs, tree) + [
        ("floor", [programs.floor, tree]),
        ("find -L", walk_only("find", tree)),
        ("bfs -L", walk_only("bfs", tree)),
    ] + [(f"fdfind -j {n}", fd_walk(n, tree)) for n in FD_THREADS]


ASSIGNMENT = re.compile(r"[A-Z_][A-Z0-9_]*=")


def prepared(argv):
    """The command and its environment: the leading NAME=VALUE words of argv
    are set in it, and TUSKEL_JOBS is unset unless one of them sets it."""
    env = {name: value for name, value in os.environ.items() if name != "TUSKEL_JOBS"}
    while argv and ASSIGNMENT.match(argv[0]):
        name, value = argv[0].split("=", 1)
        env[name] = value
        argv = argv[1:]
    return argv, env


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
    argv, env = prepared(argv)
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def run_once(argv):
    """Wall seconds and CPU seconds (user and system) of one run."""
    argv, env = prepared(argv)
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def syscall_count(argv):
    """Every system call of the run, in all its threads, as the kernel counts
    them (perf): strace would slow every call, and tuskel's own choice would
    then go ahead as it does on a slow disk."""
    argv, env = prepared(argv)
    with tempfile.NamedTemporaryFile("r") as counted:
        subprocess.run(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", counted.name, "--"]
                       + argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for line in counted.read().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == "raw_syscalls:sys_enter":
                return int(fields[0])
    raise RuntimeError("no count of system calls from perf")


def measure(jobs, runs, before_each=lambda: None, after_each=lambda key: None, each_round=lambda: None):
    """{key: [(wall, cpu) per round]} for jobs [(key, argv)], taking turns;
    after_each(key) follows every counted run, each_round() every counted
    round."""
    samples = {key: [] for key, _ in jobs}
    for _, argv in jobs:  # warm-up
        before_each()
        run_once(argv)
    for round_number in range(runs):
        turn = round_number % len(jobs)
        for key, argv in jobs[turn:] + jobs[:turn]:
            before_each()
            samples[key].append(run_once(argv))
            after_each(key)
        each_round()
    return samples


WALL, CPU = 0, 1


def pairwise(samples, mine, theirs, which=CPU):
    """Quartiles of mine's CPU (or wall) time over theirs', round by round."""
    return quartiles([a[which] / b[which] for a, b in zip(samples[mine], samples[theirs]) if b[which] > 0])


def summarise(part, tree, paths, names, samples, counts=None, rss=None, key=lambda name: name):
    """One row per command: its time and, in the same rounds, tuskel's CPU
    and wall time over its own, and its wall time over the serial walk's.
    key gives a command's name in samples."""
    rows = []
    for name in names:
        mine = samples[key(name)]
        rows.append({
            "part": part, "tree": tree, "command": name, "paths": paths,
            "wall_s": quartiles([w for w, _ in mine]),
            "cpu_s": quartiles([c for _, c in mine]),
            "tuskel_cpu_over_this": pairwise(samples, key("tuskel"), key(name)),
            "tuskel_wall_over_this": pairwise(samples, key("tuskel"), key(name), WALL),
            "wall_over_serial": pairwise(samples, key(name), key(SERIAL), WALL) if key(SERIAL) in samples else None,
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


def write_data(path, mib):
    """A file of mib MiB of random bytes, written through to the disk and
    dropped from the page cache: no hole, no run of zeros, and no block
    like another that a layer below could leave unread."""
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
        f.flush()
        os.fsync(f.fileno())
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)


class LoopMount:
    """An ext4 image on a loop device with direct I/O, mounted at a directory.
    The image is written in full before mkfs (which then discards nothing and
    writes its inode tables itself), so that every block of the device,
    fio's too, is on the disk, not a hole read as zeros."""

    def __init__(self, work, files):
        self.image = os.path.join(work, "cold.img")
        self.mount_point = os.path.join(work, "cold")
        os.makedirs(self.mount_point, exist_ok=True)
        write_data(self.image, (files * 8192 >> 20) + 256)  # each file holds at most 4 KiB of data
        subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(files * 3),
                        "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0", self.image], check=True)
        self.device = subprocess.run(["losetup", "--find", "--show", "--direct-io=on", self.image],
                                     check=True, capture_output=True, text=True).stdout.strip()
        self.mount()

    def mount(self):
        subprocess.run(["mount", self.device, self.mount_point], check=True)

    def remount(self):
        subprocess.run(["umount", self.mount_point], check=True)
        self.mount()

    def reads(self):
        """Reads completed by the device so far, and the bytes they read."""
        with open(f"/sys/block/{os.path.basename(self.device)}/stat") as f:
            fields = f.read().split()
        return int(fields[0]), int(fields[2]) * 512

    def close(self):
        subprocess.run(["umount", self.mount_point], check=False)
        subprocess.run(["losetup", "-d", self.device], check=False)
        os.remove(self.image)


@contextlib.contextmanager
def cold_tree(work, files):
    """The seeded tree of `files` files in an image of its own on a loop
    device with direct I/O in work: (mount, tree, directories, paths); the
    image is removed afterwards."""
    mount = LoopMount(work, files)
    try:
        tree = os.path.join(mount.mount_point, "tree")
        out = subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), str(files), str(SEED), tree],
                             check=True, capture_output=True, text=True).stdout
        directories, paths = census_of(out)
        yield mount, tree, directories, paths
    finally:
        mount.close()


def named_commands(words):
    """[(name, argv)] from NAME=COMMAND words, the command split at spaces
    (its own leading NAME=VALUE words set its environment: prepared)."""
    return [(word.split("=", 1)[0], word.split("=", 1)[1].split()) for word in words]


def fio_limit(device, depth, seconds, engines=("io_uring", "libaio"), threads=1):
    """fio's rate of 4 KiB random reads with direct I/O on device at a queue
    depth (in each of its threads), over the whole device, after a second's
    ramp; with the first of the engines that runs."""
    for engine in engines:
        run = subprocess.run(["fio", "--name=limit", f"--filename={device}", "--readonly", "--direct=1",
                              "--rw=randread", "--bs=4k", f"--ioengine={engine}", f"--iodepth={depth}",
                              f"--numjobs={threads}", "--thread", "--group_reporting",
                              "--ramp_time=1", f"--runtime={seconds}", "--time_based", "--norandommap",
                              "--randrepeat=0", "--output-format=json"], capture_output=True, text=True)
        if run.returncode == 0:
            read = json.loads(run.stdout[run.stdout.index("{"):])["jobs"][0]["read"]
            return {"depth": depth, "engine": engine, "iops": read["iops"], "us_per_read": 1e6 / read["iops"],
                    "latency_us": read["clat_ns"]["mean"] / 1000}
    sys.exit(f"fio failed on {device}: {run.stderr.strip()}")


def device_interrupts():
    """Interrupts taken so far by each CPU, devices' only (numbered lines)."""
    with open("/proc/interrupts") as f:
        cpus = len(f.readline().split())
        counts = [0] * cpus
        for line in f:
            fields = line.split()
            if fields and fields[0].rstrip(":").isdigit():
                for cpu, value in enumerate(fields[1:1 + cpus]):
                    if value.isdigit():
                        counts[cpu] += int(value)
    return counts


def cpu_ticks():
    """Each CPU's (busy, all) clock ticks so far, idle and I/O wait not busy."""
    ticks = []
    with open("/proc/stat") as f:
        for line in f:
            if re.match(r"cpu[0-9]+ ", line):
                values = [int(v) for v in line.split()[1:]]
                ticks.append((sum(values) - values[3] - values[4], sum(values)))
    return ticks


def interrupt_cpu(before, after):
    """The CPU that took the most device interrupts between two snapshots of
    (device_interrupts(), cpu_ticks()): its number, its interrupts and the
    share of its time it was busy."""
    taken = [a - b for a, b in zip(after[0], before[0])]
    cpu = max(range(len(taken)), key=taken.__getitem__)
    busy = after[1][cpu][0] - before[1][cpu][0]
    total = after[1][cpu][1] - before[1][cpu][1]
    return {"cpu": cpu, "interrupts": taken[cpu], "busy": busy / total if total else 0.0}


def mounted(mount_point):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == mount_point for line in f)


class SlowMount:
    """slowfs mirroring source at a directory. It runs in the foreground as
    this process's child, one for each mount, and says at the end how many
    requests it served."""

    def __init__(self, slowfs, source, mount_point, delay_us, at_once):
        self.mount_point = os.path.realpath(mount_point)
        os.makedirs(self.mount_point, exist_ok=True)
        self.argv = [slowfs, "-f", "--count", "--delay", str(delay_us), "--at-once", str(at_once), source,
                     self.mount_point]
        self.unmount_argv = ["umount"] if os.geteuid() == 0 else ["fusermount3", "-u"]
        if mounted(self.mount_point):  # left by a run that was stopped
            subprocess.run(self.unmount_argv + [self.mount_point], check=True)
        self.daemon = None

    def fresh(self):
        """A new mount, with nothing known to the kernel."""
        if self.daemon:
            self.unmount()
        self.daemon = subprocess.Popen(self.argv, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 10
        while not mounted(self.mount_point):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                self.stop()
                sys.exit(f"slowfs did not mount: {self.argv}")
            time.sleep(0.002)

    def stop(self):
        """The requests the daemon served, once it has ended."""
        try:
            _, said = self.daemon.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.daemon.terminate()
            _, said = self.daemon.communicate()
        self.daemon = None
        found = re.search(r"(\d+) requests served", said)
        return int(found.group(1)) if found else None

    def unmount(self):
        subprocess.run(self.unmount_argv + [self.mount_point], check=True)
        return self.stop()

    def close(self):
        if self.daemon:
            self.unmount()


def regular_files(tree):
    """The tree's regular files, as directory entries, links not followed."""
    stack = [tree]
    while stack:
        with os.scandir(stack.pop()) as entries:
            for entry in entries:
                if entry.is_dir(follow_symlinks=False):
                    stack.append(entry.path)
                elif entry.is_file(follow_symlinks=False):
                    yield entry


def fits_in_cache(tree):
    """Whether cat can read the whole tree and leave it cached: its files'
    apparent size (holes read as zeros fill the page cache too) must stay
    under a third of the memory."""
    total = sum(entry.stat(follow_symlinks=False).st_size for entry in regular_files(tree))
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return total < memory // 3, total


def uncached_share(tree, sample=2000):
    """The share of a sample of the tree's files whose byte at 1234 is not in
    memory (a read that may not wait is refused), or None where the kernel
    cannot tell. On a shared machine a warm tree loses pages between rounds,
    and the walk ahead then rightly goes ahead, at the CPU it costs cold."""
    files = [entry.path for entry in regular_files(tree)]
    chosen = random.Random(1).sample(files, min(sample, len(files)))
    missing = 0
    for path in chosen:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.preadv(fd, [bytearray(1)], 1234, os.RWF_NOWAIT)
        except BlockingIOError:
            missing += 1
        except OSError:
            return None
        finally:
            os.close(fd)
    return missing / len(chosen) if chosen else None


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
        share = uncached_share(tree)
        if share is not None:
            notes.append(f"Warm, {paths:,} paths: after the rounds, {share:.1%} of 2,000 files chosen at random "
                         "had the page holding byte 1234 out of memory.")
        counts = {name: syscall_count(argv) for name, argv in cmds}
        rss = {name: peak_rss(argv) for name, argv in cmds}
        rows += summarise("warm", f"{paths:,} paths", paths, [n for n, _ in cmds], samples, counts, rss)
    return rows


def cold_part(programs, work, sizes, runs, fio_seconds):
    """Rows per command and tree, with the device's reads per path, and
    fio's rate on each tree's device."""
    rows, limits = [], []
    for files in sizes:
        with cold_tree(work, files) as (mount, tree, directories, paths):
            cmds = cold_commands(programs, tree)
            print(f"cold: {paths:,} paths in {directories:,} directories", flush=True)
            reads = {name: [] for name, _ in cmds}
            interrupts = {name: [] for name, _ in cmds}
            fio_by_round = []
            before = []

            def fresh():
                mount.remount()
                before[:] = [mount.reads(), (device_interrupts(), cpu_ticks())]

            def count(key):
                now = mount.reads()
                reads[key].append((now[0] - before[0][0], now[1] - before[0][1]))
                interrupts[key].append(interrupt_cpu(before[1], (device_interrupts(), cpu_ticks())))

            def fio_round():
                fio_by_round.append({name: fio_limit(mount.device, depth, fio_seconds, (engine,), threads)
                                     for name, engine, depth, threads in FIO_ROUNDS})

            samples = measure(cmds, runs, fresh, count, fio_round)
            # A run that read next to nothing from the device found the tree
            # cached: what it measured is not cold.
            serial_reads = statistics.median(n for n, _ in reads[SERIAL])
            if serial_reads < paths / 10:
                sys.exit(f"cold: the serial walk read {serial_reads} times from {mount.device} for {paths:,} "
                         "paths: the tree stayed cached across the unmounts")
            rss = {}
            for name, argv in tuskel_commands(programs, tree):
                mount.remount()
                rss[name] = peak_rss(argv)
            found = summarise("cold", f"{paths:,} paths", paths, [n for n, _ in cmds], samples, rss=rss)
            for row in found:
                name = row["command"]
                row["device_reads_per_path"] = statistics.median(n for n, _ in reads[name]) / paths
                row["device_kib_per_path"] = statistics.median(b for _, b in reads[name]) / 1024 / paths
                # Round by round: the command's µs per path over fio's µs
                # per read times the reads per path this run made.
                row["over_fio"] = {
                    fio: quartiles([wall / paths * 1e6 / (by_round[fio]["us_per_read"] * n / paths)
                                    for (wall, _), (n, _), by_round in zip(samples[name], reads[name], fio_by_round)
                                    if n > 0])
                    for fio, _, _, _ in FIO_ROUNDS}
                taken = interrupts[name]
                row["interrupt_cpu"] = {
                    "cpus": sorted({t["cpu"] for t in taken}),
                    "interrupts_per_path": quartiles([t["interrupts"] / paths for t in taken]),
                    "busy": quartiles([t["busy"] for t in taken])}
            for fio, _, _, _ in FIO_ROUNDS:
                limits.append({"paths": paths, "model": fio, "rounds": [r[fio] for r in fio_by_round],
                               "us_per_read": quartiles([r[fio]["us_per_read"] for r in fio_by_round])})
            rows += found
            print(f"cold: fio on {mount.device}", flush=True)
            for depth in FIO_DEPTHS:
                limits.append(dict(fio_limit(mount.device, depth, fio_seconds), paths=paths))
    return rows, limits


def slow_part(programs, work, files, runs, delay_us, at_once):
    """Rows per command on a tree mirrored through slowfs, with the requests
    it served per path, and how it was mounted, with the time one status
    query took through it."""
    tree = os.path.join(work, f"tree-{files}")
    directories, paths = source_tree(tree, files)
    mount = SlowMount(programs.slowfs, tree, os.path.join(work, "slow"), delay_us, at_once)
    try:
        mount.fresh()
        first = os.path.join(mount.mount_point, sorted(os.listdir(tree))[0])
        start = time.perf_counter()
        os.stat(first)
        stat_ms = (time.perf_counter() - start) * 1e3
        if stat_ms < delay_us / 1e3:
            sys.exit(f"slowfs answered a status query in {stat_ms:.3f} ms, less than its delay")
        cmds = tuskel_commands(programs, mount.mount_point) + [
            ("bfs -L", walk_only("bfs", mount.mount_point)),
            ("find -L", walk_only("find", mount.mount_point)),
        ]
        print(f"slow: {paths:,} paths in {directories:,} directories through slowfs", flush=True)
        requests = {name: [] for name, _ in cmds}
        samples = measure(cmds, runs, mount.fresh, lambda key: requests[key].append(mount.unmount()))
        rss = {}
        for name, argv in tuskel_commands(programs, mount.mount_point):
            mount.fresh()
            rss[name] = peak_rss(argv)
    finally:
        mount.close()
    rows = summarise("slow", f"{paths:,} paths", paths, [n for n, _ in cmds], samples, rss=rss)
    for row in rows:
        served = [n for n in requests[row["command"]] if n is not None]
        row["requests_per_path"] = statistics.median(served) / paths if served else None
    setup = {"delay_us": delay_us, "at_once": at_once, "files": files, "paths": paths,
             "directories": directories, "stat_ms": stat_ms}
    return rows, setup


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
        rss = {name: peak_rss(argv) for name, argv in tuskel_commands(programs, tree)}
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


class Verdicts:
    """The targets, as lines for results.md and as records for results.json."""

    def __init__(self):
        self.lines, self.records = [], []

    def judge(self, target, limit, where, value, shown):
        self.records.append({"target": target, "limit": limit, "where": where, "value": value,
                             "met": value <= limit})
        return f"{where} {shown}, {judged(value, limit)}"

    def line(self, target, limit, judged_parts, after=""):
        if judged_parts:
            self.lines.append(f"- {target}, at most {limit}: " + "; ".join(judged_parts) + f".{after}")


def serial_ratio(verdicts, rows, part, command, field, target, limit):
    """A target on a ratio between tuskel and the serial walk, judged on
    every tree of a part: field of command's row."""
    parts = [verdicts.judge(target, limit, r["tree"], r[field][1], spread(r[field]))
             for r in rows if r["part"] == part and r["command"] == command]
    verdicts.line(target, limit, parts)


def fio_in_rounds(row, limits, model):
    """fio's µs per read in the rounds of a cold row's tree, by model."""
    for limit in limits:
        if limit["paths"] == row["paths"] and limit.get("model") == model:
            return limit["us_per_read"]
    return None


def targets(rows, depth_growth, memory, limits):
    v = Verdicts()
    serial_ratio(v, rows, "cold", "tuskel", "wall_over_serial", "Cold wall time, tuskel over TUSKEL_JOBS=1 "
                 "(the target is for 100k paths)", COLD_RATIO)
    parts = []
    for r in rows:
        limit = FIO_ROUNDS[0][0]
        if r["part"] == "cold" and r["command"] == "tuskel" and fio_in_rounds(r, limits, limit):
            per_read = fio_in_rounds(r, limits, limit)
            ratio = r["over_fio"][limit]
            blocking = FIO_ROUNDS[1][0]
            parts.append(v.judge(f"Cold µs per path, tuskel over fio's limit per path ({limit})", COLD_LIMIT_RATIO,
                                 r["tree"], ratio[1],
                                 f"{spread(ratio)}, fio {spread(per_read)} µs per read × "
                                 f"{r['device_reads_per_path']:.2f} reads per path; over fio's {blocking}: "
                                 f"{spread(r['over_fio'][blocking])}"))
    v.line(f"Cold µs per path, tuskel over fio's limit per path (fio's µs per 4 KiB read, {FIO_ROUNDS[0][0]}, in the "
           "same round, times the device reads per path of tuskel's run in it)", COLD_LIMIT_RATIO, parts)
    serial_ratio(v, rows, "cold", SERIAL, "tuskel_cpu_over_this", "Cold CPU, tuskel over TUSKEL_JOBS=1",
                 COLD_CPU_RATIO)
    serial_ratio(v, rows, "slow", "tuskel", "wall_over_serial", "Slow file system wall time, tuskel over TUSKEL_JOBS=1",
                 SLOW_RATIO)
    serial_ratio(v, rows, "warm", SERIAL, "tuskel_cpu_over_this", "Warm CPU, tuskel over TUSKEL_JOBS=1", SERIAL_CPU_RATIO)
    serial_ratio(v, rows, "warm", SERIAL, "tuskel_wall_over_this", "Warm wall time, tuskel over TUSKEL_JOBS=1 "
                 "(no slower)", SERIAL_WALL_RATIO)
    warm = [r for r in rows if r["part"] == "warm"]
    serial_calls = {r["tree"]: r["syscalls"] / r["paths"] for r in warm if r["command"] == SERIAL}
    parts = []
    for r in warm:
        if r["command"] == "tuskel" and r["tree"] in serial_calls:
            mine = r["syscalls"] / r["paths"]
            above = mine - serial_calls[r["tree"]]
            parts.append(v.judge("Warm system calls per path above TUSKEL_JOBS=1", SERIAL_CALLS_ABOVE, r["tree"],
                                 above, f"{mine:.2f} against {serial_calls[r['tree']]:.2f}, {above:+.2f}"))
    v.line("Warm system calls per path, tuskel's above TUSKEL_JOBS=1's", SERIAL_CALLS_ABOVE, parts)
    for other, target in (("path floor", PATH_FLOOR_RATIO), ("floor", FLOOR_RATIO)):
        parts = [v.judge(f"Warm CPU, tuskel over the {other}", target, r["tree"], r["tuskel_cpu_over_this"][1],
                         spread(r["tuskel_cpu_over_this"])) for r in warm if r["command"] == other]
        v.line(f"Warm CPU, tuskel over the {other}", target, parts)
    parts = [v.judge("System calls per path", CALLS_PER_PATH, r["tree"], r["syscalls"] / r["paths"],
                     f"{r['syscalls'] / r['paths']:.2f}") for r in warm if r["command"] == "tuskel"]
    v.line("Warm system calls per path, tuskel", CALLS_PER_PATH, parts)
    if depth_growth and depth_growth["from"] == 10 and depth_growth["to"] == 1000:
        q = depth_growth["tuskel"]
        v.line("CPU per path at depth 1,000 over depth 10", DEPTH_RATIO,
               [v.judge("CPU per path at depth 1,000 over depth 10", DEPTH_RATIO, "tuskel", q[1], spread(q))])
    for name, limit in (("tuskel", PEAK_RSS_KIB), (SERIAL, SERIAL_PEAK_RSS_KIB)):
        peaks = [(r["peak_rss_kib"], f"depth {r['tree']:,}" if r["part"] == "depth" else f"{r['part']} {r['tree']}")
                 for r in rows if r["command"] == name and r["peak_rss_kib"]]
        peaks += [(by_command[name], label) for label, by_command in memory.items() if name in by_command]
        if peaks:
            worst, where = max(peaks)
            over = [label for kib, label in peaks if kib > limit]
            v.line(f"Peak RSS of {name} on every tree", f"{limit // 1024} MiB",
                   [v.judge(f"Peak RSS of {name}, KiB", limit, "largest", worst,
                            f"{worst / 1024:.1f} MiB ({where})")],
                   f" Over it on: {', '.join(over)}." if over else "")
    v.lines.append("")
    v.lines.append("Ratios are medians of the per-round ratios (CPU time, user and system, or wall time, as "
                   "said), with their quartiles in brackets.")
    return v


def warm_table(rows):
    lines = ["| paths | command | wall s | µs per path | CPU s | tuskel CPU / this CPU | calls per path | peak RSS |",
             "|---:|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        calls = f"{r['syscalls'] / r['paths']:.2f}" if r["syscalls"] else "–"
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        ratio = "1" if r["command"] == "tuskel" else spread(r["tuskel_cpu_over_this"])
        lines.append(f"| {r['paths']:,} | {r['command']} | {spread(r['wall_s'], 3)} | "
                     f"{r['wall_s'][1] / r['paths'] * 1e6:.2f} | {r['cpu_s'][1]:.3f} | {ratio} | {calls} | {rss} |")
    return lines


def cold_table(rows, limits):
    lines = ["| paths | command | wall s | µs per path | CPU s | wall / TUSKEL_JOBS=1 wall | device reads per path | "
             "KiB read per path | peak RSS |",
             "|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        ratio = "1" if r["command"] == SERIAL else spread(r["wall_over_serial"])
        lines.append(f"| {r['paths']:,} | {r['command']} | {spread(r['wall_s'], 3)} | "
                     f"{r['wall_s'][1] / r['paths'] * 1e6:.2f} | {r['cpu_s'][1]:.3f} | {ratio} | "
                     f"{r['device_reads_per_path']:.2f} | {r['device_kib_per_path']:.1f} | {rss} |")
    models = [name for name, _, _, _ in FIO_ROUNDS]
    lines += ["", "Against fio in the same rounds (after the walks of each round, on the same device): each "
              "command's µs per path over fio's µs per read times the device reads per path of the command's own "
              "run, round by round; and the CPU that took the most device interrupts during the command's runs, "
              "with the interrupts it took per path and the share of its time it was busy.", "",
              "| paths | command | " + " | ".join(f"over fio, {m}" for m in models)
              + " | interrupt CPU | its interrupts per path | its busy share |",
              "|---:|---|" + "---:|" * len(models) + "---|---:|---:|"]
    for r in rows:
        if "over_fio" not in r:
            continue
        taken = r["interrupt_cpu"]
        lines.append(f"| {r['paths']:,} | {r['command']} | " + " | ".join(spread(r["over_fio"][m]) for m in models)
                     + f" | {', '.join(map(str, taken['cpus']))} | {spread(taken['interrupts_per_path'])} | "
                     f"{spread(taken['busy'], scale=100, digits=0)} % |")
    lines += ["", "fio in the rounds: 4 KiB random reads with direct I/O over the whole device (whose every block "
              "holds data), after a second's ramp: " + "; ".join(
                  f"{name}, {engine}, queue depth {depth}, {threads} thread{'s' if threads > 1 else ''}"
                  for name, engine, depth, threads in FIO_ROUNDS) + ".", "",
              "| paths in the image | fio | µs per read, by round |", "|---:|---|---:|"]
    for f in limits:
        if "model" in f:
            lines.append(f"| {f['paths']:,} | {f['model']} | {spread(f['us_per_read'])} |")
    lines += ["", "After the rounds, fio at each queue depth, one job:", "",
              "| paths in the image | queue depth | engine | reads per second | µs per read | mean latency µs |",
              "|---:|---:|---|---:|---:|---:|"]
    for f in limits:
        if "depth" in f:
            lines.append(f"| {f['paths']:,} | {f['depth']} | {f['engine']} | {f['iops']:,.0f} | "
                         f"{f['us_per_read']:.2f} | {f['latency_us']:.1f} |")
    lines += ["", "Device reads per path are the reads the loop device completed during a run (median of the "
              "rounds) over the paths probed; a read may be larger than 4 KiB (ext4 reads inode tables ahead)."]
    return lines


def slow_table(rows, setup):
    lines = [f"{setup['paths']:,} paths in {setup['directories']:,} directories (the seeded tree of "
             f"{setup['files']:,} files, on the local disk and in its cache), mirrored read-only by `bench/slowfs` "
             f"(FUSE), which answers every request it serves after {setup['delay_us']} µs and serves at most "
             f"{setup['at_once']} at once. It was mounted afresh before every run, with entry, attribute and "
             "negative timeouts of 0 (every lookup and status query is a request), direct I/O (no page cache: "
             "every read is a request) and plain READDIR listings (no READDIRPLUS). A status query of one entry "
             f"under its root (a lookup and a status query) took {setup['stat_ms']:.2f} ms on a fresh mount.", "",
             "| command | wall s | µs per path | CPU s | wall / TUSKEL_JOBS=1 wall | requests per path | "
             "best µs per path | peak RSS |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        ratio = "1" if r["command"] == SERIAL else spread(r["wall_over_serial"])
        per_path = r["requests_per_path"]
        requests = f"{per_path:.2f}" if per_path else "–"
        best = f"{per_path * setup['delay_us'] / setup['at_once']:.1f}" if per_path else "–"
        lines.append(f"| {r['command']} | {spread(r['wall_s'], 3)} | {r['wall_s'][1] / r['paths'] * 1e6:.1f} | "
                     f"{r['cpu_s'][1]:.3f} | {ratio} | {requests} | {best} | {rss} |")
    lines += ["", "Requests per path: the requests slowfs served during a run (median of the rounds) over the "
              f"paths; best µs per path: those requests served {setup['at_once']} at once, "
              f"{setup['delay_us']} µs each, the most this file system allows."]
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
    return ["", f"Warm time per path (median wall) at {sizes[-1]:,} paths over that at {sizes[0]:,}: "
            + ", ".join(parts) + "."]


def hardening_line(rows):
    """What the hardening costs: tuskel's CPU over the unhardened build's."""
    verdicts = [f"{r['tree']} {spread(r['tuskel_cpu_over_this'])}" for r in rows
                if r["part"] == "warm" and r["command"] == "tuskel, unhardened"]
    return ["", "What the hardening costs, warm CPU of tuskel over the unhardened build's: "
            + "; ".join(verdicts) + "."] if verdicts else []


def depth_table(rows, growth, files):
    lines = [f"{files:,} files at the bottom of a chain of directories named `d`.", "",
             "| depth | command | wall s | µs per path | CPU µs per path | tuskel CPU / this CPU | peak RSS |",
             "|---:|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        ratio = "1" if r["command"] == "tuskel" else spread(r["tuskel_cpu_over_this"])
        rss = f"{r['peak_rss_kib'] / 1024:.1f} MiB" if r["peak_rss_kib"] else "–"
        lines.append(f"| {r['tree']:,} | {r['command']} | {spread(r['wall_s'], 3)} | "
                     f"{r['wall_s'][1] / files * 1e6:.2f} | {r['cpu_s'][1] / files * 1e6:.2f} | {ratio} | {rss} |")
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


def plot(rows, limits, slow_setup, png, data, caption):
    """Panels warm, cold (with fio's limit), slow and depth; in each a series
    per command of µs per path: by tree size or depth, or, on the slow file
    system's one tree, command by command."""
    panels = []
    with open(data, "w") as f:
        f.write("# SPDX-License-Identifier: MIT\n")
        index = 0
        for part, title, xlabel in (("warm", "Warm cache, by tree size", "paths in the tree"),
                                    ("cold", "Cold cache (fresh mount, direct I/O), by tree size", "paths in the tree"),
                                    ("slow", "Slow file system ({:,} paths, {} µs a request), by command", ""),
                                    ("depth", "Warm cache, by depth: {:,} files at the bottom of a chain",
                                     "depth of the files")):
            points = [r for r in rows if r["part"] == part and r["command"] in STYLE]
            if not points:
                continue
            by_command = part == "slow"
            title = title.format(points[0]["paths"], slow_setup and slow_setup["delay_us"])
            names = [n for n in STYLE if n != "tuskel"] + ["tuskel"]  # tuskel on top
            series, ys, categories = [], [], []
            for name in names:
                mine = [r for r in points if r["command"] == name]
                lines = []
                for r in mine:
                    x = r["tree"] if part == "depth" else r["paths"]
                    if by_command:
                        x = [n for n in STYLE if any(p["command"] == n for p in points)].index(name) + 1
                        categories.append((x, name))
                    low, middle, high = (v / r["paths"] * 1e6 for v in r["wall_s"])
                    lines.append((x, middle, low, high))
                if part == "cold":
                    lines += [(lim["paths"], lim["us_per_read"], lim["us_per_read"], lim["us_per_read"])
                              for lim in limits if "depth" in lim and f"fio QD {lim['depth']}" == name]
                if not lines:
                    continue
                for line in lines:
                    f.write(" ".join(f"{v}" for v in line) + "\n")
                    ys += line[1:]
                f.write("\n\n")
                series.append((index, name))
                index += 1
            if by_command:
                xs = sorted(categories)
                ticks = ", ".join(f"'{name}' {x}" for x, name in xs)
                xrange = (0.5, len(xs) + 0.5)
            else:
                xs = sorted({r["tree"] if part == "depth" else r["paths"] for r in points})
                label = (lambda x: f"{x:,}") if part == "depth" else tick_label
                ticks = ", ".join(f"'{label(x)}' {x}" for x in xs)
                xrange = (xs[0] / 1.6, xs[-1] * 1.6)
            panels.append((title, xlabel, ticks, xrange, min(ys), max(ys), series, by_command))
    layout = (len(panels) + 2) // 2  # rows of two, the legend in the last cell
    script = [f"set terminal pngcairo noenhanced size 1200,{450 * layout} font 'sans,11'", "set encoding utf8",
              f"set output '{png}'", f"set multiplot layout {layout},2", "set grid", "unset key"]
    for title, xlabel, ticks, xrange, low, high, series, by_command in panels:
        ymin, ymax = low / 1.3, high * 1.3
        yticks = ", ".join(f"'{y:g}' {y}" for y in log_ticks(ymin, ymax))
        script += ["unset logscale", "set logscale y" if by_command else "set logscale xy",
                   f"set title '{title}'", f"set xlabel '{xlabel}'",
                   "set ylabel 'µs per path (median wall time; bars: quartiles)'",
                   f"set xrange [{xrange[0]}:{xrange[1]}]", f"set yrange [{ymin}:{ymax}]",
                   f"set xtics ({ticks})" + (" rotate by 20 right" if by_command else ""), f"set ytics ({yticks})"]
        curves = []
        for index, name in series:
            colour, point, _ = STYLE[name]
            width = 3 if name == "tuskel" else 1.5
            style = "yerrorbars" if by_command else "yerrorlines"
            dashes = " dt 2" if name.startswith("fio") else ""
            curves.append(f"'{data}' index {index} using 1:2:3:4 with {style} lc rgb '{colour}' "
                          f"lw {width}{dashes} pt {point} ps {2 if by_command else 1.2} notitle")
        script.append("plot " + ", \\\n     ".join(curves))
    drawn = [name for name in STYLE if any(name == n for *_, series, _ in panels for _, n in series)]
    script += ["unset title", "unset xlabel", "unset ylabel", "unset grid", "unset border", "unset tics",
               "unset logscale", "set xrange [0:1]", "set yrange [0:1]",
               "set key center center box Left reverse spacing 1.3 width 1 font 'sans,10'",
               f"set label 1 \"{caption}\" at graph 0.5, graph 0.03 center font 'sans,9'"]
    script.append("plot " + ", ".join(
        f"NaN with linespoints lc rgb '{STYLE[n][0]}' lw {3 if n == 'tuskel' else 1.5}"
        f"{' dt 2' if n.startswith('fio') else ''} pt {STYLE[n][1]} ps 1.2 title '{STYLE[n][2]}'" for n in drawn))
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)


def numbers(env, default):
    return [int(s) for s in os.environ.get(env, default).split()]


def main():
    started = time.monotonic()
    begun = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    work = sys.argv[1]
    programs = Programs.from_arguments(*sys.argv[2:6])
    sizes = numbers("BENCH_SIZES", "10000 100000 1000000")
    cold_sizes = numbers("BENCH_COLD_SIZES", "10000 100000")
    slow_files = int(os.environ.get("BENCH_SLOW_FILES", "3000"))
    depths = numbers("BENCH_DEPTHS", "1 10 100 1000")
    depth_files = int(os.environ.get("BENCH_DEPTH_FILES", "50000"))
    # Eleven rounds keep the median ratio steady against a noisy neighbour.
    runs = int(os.environ.get("RUNS", "11"))
    cold_runs = int(os.environ.get("BENCH_COLD_RUNS", "5"))
    slow_runs = int(os.environ.get("BENCH_SLOW_RUNS", "5"))
    slow_delay_us = int(os.environ.get("BENCH_SLOW_DELAY_US", "1000"))
    slow_at_once = int(os.environ.get("BENCH_SLOW_AT_ONCE", "64"))
    fio_seconds = int(os.environ.get("BENCH_FIO_SECONDS", "5"))
    os.makedirs(RESULTS, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    load = os.getloadavg()[0]
    notes = []
    if not programs.unhardened:
        notes.append("`tuskel, unhardened` is left out: this tuskel's build has no hardening to turn off.")
    rows = warm_part(programs, work, sizes, runs, notes)
    limits = []
    if cold_sizes and os.geteuid() != 0:
        notes.append("Cold cache: not run, since mounting a loop device needs root.")
    elif cold_sizes:
        cold_rows, limits = cold_part(programs, work, cold_sizes, cold_runs, fio_seconds)
        rows += cold_rows
    slow_setup = None
    if slow_files and not os.access("/dev/fuse", os.R_OK | os.W_OK):
        notes.append("Slow file system: not run, since /dev/fuse cannot be opened.")
    elif slow_files:
        slow_rows, slow_setup = slow_part(programs, work, slow_files, slow_runs, slow_delay_us, slow_at_once)
        rows += slow_rows
    depth_rows, growth = depth_part(programs, work, depths, depth_files, runs) if depth_files and depths else ([], None)
    memory = memory_part(programs, work)
    minutes = max(1, round((time.monotonic() - started) / 60))
    rounds = [f"{runs} counted rounds warm and in the depth series"]
    if limits:
        rounds.append(f"{cold_runs} cold")
    if slow_setup:
        rounds.append(f"{slow_runs} on the slow file system")
    verdicts = targets(rows + depth_rows, growth, memory, limits)

    def part(name):
        return [r for r in rows if r["part"] == name]

    report = [
        "<!-- SPDX-License-Identifier: MIT -->", "# Benchmark results", "",
        f"Measured {begun} on {machine()}, trees on {file_system(work)}; "
        f"tuskel {tuskel_version()}; load average {load:.1f} at the start. {', '.join(rounds)}, each after a "
        f"warm-up round; the commands take turns, each round starting one further on. `tuskel` runs with "
        f"TUSKEL_JOBS unset (the automatic choice), `TUSKEL_JOBS=1` is the serial walk. "
        f"The run took {minutes} minute{'s' if minutes > 1 else ''}.", ""]
    if os.path.exists(os.path.join(RESULTS, "wine.md")):
        report += ["The Windows build under wine on the slow file system, by `bench/wine_slow.py`: "
                   "[wine.md](wine.md).", ""]
    report += [
        "## Targets", ""] + verdicts.lines + [""] + [n for note in notes for n in (note, "")]
    if part("warm"):
        report += ["## Warm cache, by tree size", ""] + warm_table(part("warm")) + growth_line(rows)
        report += hardening_line(rows) + [
            "", "`find -L` and `bfs -L` are `-L ROOT -name '.*' -prune -o -type f -print`: the same walk, "
            "opening no file. `find -exec cat` is `find ROOT -type f -exec cat {} +`. "
            "Calls per path count every system call of the run, in all its threads, over the paths it probes."]
    if part("cold"):
        report += ["", "## Cold cache", "",
                   "The tree in an ext4 image on a loop device with direct I/O, mounted afresh before every run. "
                   "`fdfind -j N` is Debian's fd: `fdfind -L -I -t f -j N '' ROOT`, following links, skipping "
                   "hidden names, reading no ignore file, naming the files and opening none.", ""]
        report += cold_table(part("cold"), limits)
    if slow_setup:
        report += ["", "## Slow file system", ""] + slow_table(part("slow"), slow_setup)
    if depth_rows:
        report += ["", "## Depth series", ""] + depth_table(depth_rows, growth, depth_files)
    report += ["", "## Peak memory on extreme trees", ""] + memory_table(memory)
    with open(os.path.join(RESULTS, "results.md"), "w") as f:
        f.write("\n".join(report) + "\n")
    with open(os.path.join(RESULTS, "results.json"), "w") as f:
        json.dump({"measured": begun, "machine": machine(), "tuskel": tuskel_version(), "minutes": minutes,
                   "rounds": {"warm": runs, "cold": cold_runs, "slow": slow_runs},
                   "targets": verdicts.records, "rows": rows + depth_rows, "depth_growth": growth,
                   "memory": memory, "fio": limits, "slow_file_system": slow_setup}, f, indent=1)
    caption = f"{begun}, {machine()}\\n{', '.join(rounds)}"
    plot(rows + depth_rows, limits, slow_setup, os.path.join(RESULTS, "time-per-file.png"),
         os.path.join(RESULTS, "time-per-file.dat"), caption)
    print("\n".join(report))


if __name__ == "__main__":
    main()

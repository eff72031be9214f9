#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the floor has tuskel's outcomes, so that it is a fair floor.

same_outcomes.py TUSKEL FLOOR SEEDS: tuskel walks serially (TUSKEL_JOBS=1),
as the floor does. On each seeded hostile tree (made by
tests/hostile_tree.py: loops, diamonds, dangling links, FIFOs, denied entries,
odd names, paths past the host's limit), as root and as nobody, both programs
must print the same bytes, end with the same status, and open and read the
same things in the same order: every open (what it opened, decoded by
strace -y, or why it failed, with its flags) and every probe read, whether
made on a full path or relative to an open directory. SEEDS is FIRST-LAST.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE_TREE = os.path.join(HERE, "..", "tests", "hostile_tree.py")
TIME_LIMIT = 60
# [PID ]openat(3</dir>, "name", O_RDONLY|O_DIRECTORY..., = 4</dir/name> or = -1 EACCES (...)
OPENAT = re.compile(rb"^(?:\d+ +)?openat\(.*?, (O_[A-Z_|]+)\) = (?:\d+<(.*)>|(-1 \w+))")
# [PID ]pread64(4</dir/name>, "\x41", 1, 1234) = 1
READ = re.compile(rb"^(?:\d+ +)?(pread64|read)\(\d+<(.*?)>, .* = (-?\d+)")


def walk(argv, root, user, trace):
    """Exit status, standard output, and the opens and reads from the first
    one inside root on, in every thread."""
    command = ["strace", "-f", "-qq", "-x", "-y", "-s", "8192", "-e", "trace=openat,pread64,read",
               "-o", trace] + (["-u", user] if user else []) + argv + [root]
    env = dict(os.environ, TUSKEL_JOBS="1")
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True, env=env)
    try:
        stdout, _ = child.communicate(timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return None, b"did not end", []
    inside = os.fsencode(os.path.realpath(root))
    events = []
    with open(trace, "rb") as lines:
        for line in lines:
            if match := OPENAT.match(line):
                flags, opened, failed = match.groups()
                # A path past the host's limit fails with or without a
                # call; the message on standard output is the outcome.
                if failed != b"-1 ENAMETOOLONG":
                    kind = b"list" if b"O_DIRECTORY" in flags else b"open"
                    events.append((kind, opened if opened is not None else failed))
            elif match := READ.match(line):
                events.append(match.groups())
    start = next((i for i, event in enumerate(events) if inside in event[1]), len(events))
    return child.returncode, stdout, events[start:]


def short(value, limit=160):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"event {i}: {short(x)} against {short(y)}"
    return f"{len(a)} events against {len(b)}"


def compare(tuskel, floor, root, user, scratch):
    label = f"{root} as {user or 'root'}"
    ours = walk([tuskel], root, user, os.path.join(scratch, "tuskel.trace"))
    theirs = walk([floor], root, user, os.path.join(scratch, "floor.trace"))
    for what, mine, other in zip(("status", "output"), ours[:2], theirs[:2]):
        if mine != other:
            return f"{label}: {what} differs: tuskel {short(mine)}, floor {short(other)}"
    if ours[2] != theirs[2]:
        return f"{label}: opens and reads differ at {first_difference(ours[2], theirs[2])}"
    if not ours[2]:
        return f"{label}: no open or read inside the tree was seen"
    return None


def main():
    tuskel, floor = (os.path.abspath(p) for p in sys.argv[1:3])
    first, last = (int(n) for n in sys.argv[3].split("-"))
    users = [None, "nobody"] if os.geteuid() == 0 else [None]
    failures, checked = [], 0
    for seed in range(first, last + 1):
        with tempfile.TemporaryDirectory(prefix="tuskel-floor.") as scratch:
            os.chmod(scratch, 0o755)
            root = os.path.join(scratch, "tree")
            subprocess.run([sys.executable, HOSTILE_TREE, str(seed), root], check=True)
            try:
                for user in users:
                    checked += 1
                    if failure := compare(tuskel, floor, root, user, scratch):
                        failures.append(f"seed {seed}: {failure}")
            finally:
                subprocess.run(["chmod", "-R", "u+rwx", scratch], check=False)
    for failure in failures:
        print(failure)
    print(f"floor against tuskel: {checked - len(failures)} of {checked} walks agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks tuskel's walk against GNU find -L, path by path, and the walk ahead
against the serial walk.

differential.py [--user NAME] [--jobs JOBS] TUSKEL (--seeds FIRST-LAST | --tree DIR...)

With --seeds, each seed's tree comes from hostile_tree.py; with --tree, real
trees are walked as they stand. tuskel runs under strace -f, which records
every open, by every thread, and whether it lists a directory or probes a
file; a call relative to a listing's descriptor is named by the path tuskel
opened that listing by (strace_log.py). With --user, tuskel and find run as
that user (tuskel through strace -u), so permissions are real even for root.

Without --jobs, the serial walk (TUSKEL_JOBS=1: the order of its calls is
the walk's own) is checked, one tree at a time. Every status query tuskel
makes must be of the path it opens next. find -L, with hidden names pruned,
predicts the same sequence of listings and probes and, from -readable, every
line tuskel must print:

- a directory is listed; one that is not readable prints "Permission denied";
- anything else is probed; one that is not readable prints "Error opening";
- a path of 4096 bytes or more is beyond the host: it prints "Error
  opening" without a system call, and nothing below it is reached;
- a directory that find reports as a file system loop is not printed by
  find; tuskel opens it and lists nothing, and the two counts must agree.

find sorts a directory of 10,000 entries or more by inode; for those the
order of the children comes from the directory itself (os.listdir reads it
as it is stored). Any difference prints the seed or tree and the first path
where the two part. Nothing may be written: the trace must hold no call that
creates, changes, renames or removes anything and no open for writing, and
every entry's metadata but its access time must be the same after the walk.

With --jobs (a number for TUSKEL_JOBS, or "auto" for it unset), the walk
ahead is checked, with several arguments in one run: all the trees given,
or the seed's tree and a link to it. Run once untraced and once traced, its
standard output, standard error and exit status must be byte for byte those
of the serial walk of the same arguments. From the trace, whose calls come
in whatever order the threads made them: every listing and probe opened as
often as in the serial walk (find's prediction, a directory on a loop
counted as a listing, since a walk ahead may read it before it is known to
be one), nothing else opened and nothing written; each probe opened
read-only without waiting, read once at byte 1234 (or once in place where
the file has no position; a walk ahead may first try that read without
waiting for the device) and closed; and no call for an argument begun
before the last call for the argument before it ended.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
from collections import Counter

from strace_log import START, calls as trace_calls, child_path, events as trace_events, unescape, visits

HERE = os.path.dirname(os.path.abspath(__file__))
PATH_LIMIT = 4096
FIND_SORT_THRESHOLD = 10000

# A walk that has not ended by then is taken to hang. Under strace every
# call stops the walk twice: a walk of /usr with all the build's packages
# (about 180,000 paths) takes 90 s alone and several times that beside the
# other suites, so a traced walk gets longer.
WALK_TIME_LIMIT = 120
TRACED_WALK_TIME_LIMIT = 900


class WalkFailed(Exception):
    pass
SYSCALL = re.compile(rb"^([a-z0-9_]+)\(")
CHANGING_CALLS = {
    b"unlink", b"unlinkat", b"rename", b"renameat", b"renameat2", b"mkdir", b"mkdirat", b"rmdir",
    b"truncate", b"ftruncate", b"link", b"linkat", b"symlink", b"symlinkat", b"chmod", b"fchmod",
    b"fchmodat", b"chown", b"fchown", b"lchown", b"fchownat", b"utime", b"utimes", b"utimensat",
    b"futimesat", b"mknod", b"mknodat", b"setxattr", b"lsetxattr", b"fsetxattr", b"removexattr",
    b"lremovexattr", b"fremovexattr", b"fallocate", b"creat", b"pwrite64", b"pwritev", b"pwritev2",
    b"sync_file_range", b"copy_file_range", b"sendfile"}
WRITE_FLAGS = re.compile(rb"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")


def writes(line):
    """The trace line, if it is a call that could change a file: anything
    but reading, or writing to standard output or standard error."""
    match = SYSCALL.match(line)
    if not match:
        return None
    name = match.group(1)
    if name in CHANGING_CALLS:
        return line
    if name in (b"write", b"writev") and not line.startswith((name + b"(1,", name + b"(2,")):
        return line
    if name in (b"open", b"openat", b"openat2") and WRITE_FLAGS.search(line):
        return line
    return None


def metadata(root, user):
    """Everything find can tell of every entry but its access time."""
    return subprocess.run(run_as(user, ["find", root, "-printf", r"%p %y %i %n %m %U %G %s %T@ %C@ %l\0"]),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600).stdout


def run_as(user, argv):
    """argv as the user, with the user's own group and no other."""
    if user is None:
        return argv
    return ["setpriv", f"--reuid={user}", f"--regid={user_group(user)}", "--clear-groups"] + argv


def user_group(user):
    import pwd
    return pwd.getpwnam(user).pw_gid


def walk_environment(jobs):
    """The environment of a walk with TUSKEL_JOBS at jobs, unset for "auto";
    a sanitizer build's leak checker is off, since it cannot work under
    ptrace."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    env.pop("TUSKEL_JOBS", None)
    if jobs != "auto":
        env["TUSKEL_JOBS"] = jobs
    return env


def run_walk(tuskel, roots, user, jobs, trace=None):
    """(standard output, standard error, status) of tuskel on roots, under
    strace -f writing to trace where one is given."""
    if trace is None:
        argv = run_as(user, [tuskel])
    else:
        argv = ["strace", "-f", "-x", "-s", "100000", "-o", trace] + (["-u", user] if user else []) + [tuskel]
    # In a session of its own, so that a walk that does not end is killed
    # with strace and all.
    child = subprocess.Popen(argv + roots, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=walk_environment(jobs), start_new_session=True)
    limit = WALK_TIME_LIMIT if trace is None else TRACED_WALK_TIME_LIMIT
    try:
        stdout, stderr = child.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        raise WalkFailed(f"tuskel did not end within {limit} seconds")
    return stdout, stderr, child.returncode


def traced_calls(trace):
    """The Calls of a trace, after checking that none of them wrote from the
    program's start on (a sanitizer's runtime keeps a file of its own)."""
    with open(trace, "rb") as lines:
        started = False
        for _, phase, line in trace_events(lines):
            started = started or START.match(line) is not None
            if started and phase != "begin" and (wrote := writes(line)):
                raise WalkFailed(f"tuskel changed the file system: {short(wrote)}")
    with open(trace, "rb") as lines:
        try:
            return trace_calls(lines)
        except ValueError as error:
            raise WalkFailed(str(error))


def tuskel_walk(tuskel, root, user, work):
    """tuskel's events [(kind, path)] and its output, walking serially. kind
    is "list", "probe", or "loop" for a directory opened and then not read."""
    trace = os.path.join(work, "trace")
    stdout, stderr, status = run_walk(tuskel, [root], user, "1", trace)
    if status != 0:
        raise WalkFailed(f"tuskel ended with status {status}")
    if stderr:
        raise WalkFailed(f"tuskel wrote to standard error: {short(stderr)}")
    found = traced_calls(trace)
    parts = argument_parts(os.fsencode(root))
    for i, call in enumerate(found):
        if call.kind == "lstat" and call.path not in parts:
            raise WalkFailed(f"a status query of {short(call.path)} without following links")
        if call.kind == "stat":
            following = next((c for c in found[i + 1:] if c.kind in ("list", "probe", "stat")), None)
            if following is None or following.kind == "stat" or following.path != call.path:
                raise WalkFailed(f"a status query of {short(call.path)} not followed by its open")
    events = []
    for call in visits(found):
        kind = "loop" if call.kind == "list" and call.result >= 0 and not call.listed else call.kind
        events.append((kind, call.path))
    return events, stdout


def argument_parts(root):
    """root and the paths of the directories on its way, which tuskel may
    check for links."""
    parts = {root}
    for end in range(1, len(root)):
        if root[end:end + 1] == b"/" and root[end - 1:end] != b"/":
            parts.add(root[:end])
    return parts


FIND_MESSAGE = re.compile(rb"^find: '((?:[^'\\]|\\.)*)': (.*)$")
FIND_LOOP = re.compile(rb"^find: File system loop detected; '((?:[^'\\]|\\.)*)' is part of")


def find_records(root, user):
    """find -L's pre-order as [(what, type, path)].

    what is "r" or "u" for an entry find lists (readable or not), "loop" for
    a directory it will not enter again, "failed" for one it cannot query
    (a link that loops on itself, a path too long for the host). find reports
    the last two on standard error; unbuffered, with both streams in one
    pipe, each report comes where the entry would have been listed.
    """
    expression = ["-name", ".*", "-prune", "-o", "(", "-readable", "-printf", r"r%y %p\0", ")",
                  "-o", "-printf", r"u%y %p\0"]
    argv = run_as(user, ["stdbuf", "-o0", "find", "-L", root] + expression)
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ, LC_ALL="C"), timeout=600)
    records = []
    for chunk in result.stdout.split(b"\0"):
        while chunk.startswith(b"find: "):
            message, _, chunk = chunk.partition(b"\n")
            match = FIND_LOOP.match(message) or FIND_MESSAGE.match(message)
            if match and os.path.basename(unescape(match.group(1))).startswith(b"."):
                continue  # found before find prunes it
            if match := FIND_LOOP.match(message):
                records.append(("loop", b"d", unescape(match.group(1))))
            elif (match := FIND_MESSAGE.match(message)) and match.group(2) in (
                    b"Too many levels of symbolic links", b"File name too long"):
                records.append(("failed", b"?", unescape(match.group(1))))
            elif not (match and match.group(2) == b"Permission denied"):
                raise AssertionError(f"unexpected from find: {message!r}")
        if chunk:
            records.append((chunk[0:1].decode(), chunk[1:2], chunk[3:]))
    return records


def unsort_large_directories(records):
    """Puts the children of any directory that find sorted back into the
    order in which the directory holds them."""
    children = {}
    for _, _, path in records:
        parent = os.path.dirname(path)
        children[parent] = children.get(parent, 0) + 1
    for directory, count in children.items():
        if count < FIND_SORT_THRESHOLD:
            continue
        stored = [os.path.join(directory, n) for n in os.listdir(directory) if not n.startswith(b".")]
        position = {path: i for i, path in enumerate(stored)}
        first = next(i for i, r in enumerate(records) if os.path.dirname(r[2]) == directory)
        blocks, end = [], first
        while end < len(records) and (records[end][2] + b"/").startswith(directory + b"/"):
            top = records[end][2][len(directory) + 1:].split(b"/")[0]
            if not blocks or blocks[-1][0] != top:
                blocks.append((top, []))
            blocks[-1][1].append(records[end])
            end += 1
        blocks.sort(key=lambda block: position[os.path.join(directory, block[0])])
        records[first:end] = [r for _, block in blocks for r in block]
    return records


def predict(records):
    """The events and output that the walk must produce."""
    events, output, beyond = [], [], []
    for what, kind, path in records:
        if any(path.startswith(b + b"/") for b in beyond):
            continue
        if what == "loop":
            events.append(("loop", path))
        elif what == "failed" or len(path) >= PATH_LIMIT:
            if len(path) < PATH_LIMIT:
                events.append(("probe", path))
            output.append(b"Error opening " + path + b"\n")
            beyond.append(path)
        elif kind == b"d":
            events.append(("list", path))
            if what == "u":
                output.append(b"Permission denied: " + path + b"\n")
        else:
            events.append(("probe", path))
            if what == "u":
                output.append(b"Error opening " + path + b"\n")
    return events, b"".join(output)


def short(value):
    """A path or event shown in a report: long ones cut in the middle."""
    text = repr(value)
    return text if len(text) <= 300 else text[:150] + " ... " + text[-150:]


def compare(label, tuskel, root, user):
    """None when tuskel does what find predicts; else what differs."""
    before = metadata(root, user)
    with tempfile.TemporaryDirectory() as work:
        try:
            events, output = tuskel_walk(tuskel, root, user, work)
        except WalkFailed as failure:
            return f"{label}: {failure}"
    if metadata(root, user) != before:
        return f"{label}: the tree's metadata changed during the walk"
    records = find_records(root, user)
    expected_events, expected_output = predict(unsort_large_directories(records))
    for i, (got, want) in enumerate(zip(events, expected_events)):
        if got != want:
            return f"{label}: event {i} is {short(got)}, find predicts {short(want)}"
    if len(events) != len(expected_events):
        extra = (events if len(events) > len(expected_events) else expected_events)[len(events) if len(events) < len(expected_events) else len(expected_events)]
        side = "tuskel" if len(events) > len(expected_events) else "find"
        return f"{label}: {len(events)} events against {len(expected_events)}; first extra from {side}: {short(extra)}"
    if output != expected_output:
        got, want = output.split(b"\n"), expected_output.split(b"\n")
        i = next(i for i, (a, b) in enumerate(zip(got + [None], want + [None])) if a != b)
        return (f"{label}: output line {i} is {short(got[i] if i < len(got) else None)}, "
                f"find predicts {short(want[i] if i < len(want) else None)}")
    return None


def first_difference(got, want):
    """Where two outputs part: the first line that differs in each."""
    got, want = got.split(b"\n"), want.split(b"\n")
    i = next(i for i, (a, b) in enumerate(zip(got + [None], want + [None])) if a != b)
    return (f"line {i} is {short(got[i] if i < len(got) else None)}, "
            f"the serial walk's {short(want[i] if i < len(want) else None)}")


def same_report(got, serial):
    """None when a run's (standard output, standard error, status) are the
    serial walk's; else what differs."""
    for name, mine, theirs in zip(("standard output", "standard error"), got, serial):
        if mine != theirs:
            return f"{name}: {first_difference(mine, theirs)}"
    if got[2] != serial[2]:
        return f"status {got[2]}, the serial walk's {serial[2]}"
    return None


def owner(path, roots):
    """The index of the argument whose walk names path; tuskel's paths all
    begin with the argument they are found below."""
    for i, root in enumerate(roots):
        if path == root or path.startswith(child_path(root, b"")):
            return i
    return None


def probe_faults(call):
    """What is wrong with one probe: its open must be read-only and unable to
    wait or to take a terminal; an open that succeeded is followed by one
    read of a byte at 1234 (for what has no position, one read in place after
    the positioned one was refused) and a close. The walk ahead makes that
    read first without waiting for the device (preadv2 with RWF_NOWAIT):
    where that finds the byte, it is the probe's read; where it is refused,
    with EAGAIN (the byte is not in memory: the system begins reading it,
    and the probe's own read takes it) or EOPNOTSUPP (a file system that
    cannot read so), the probe's read follows, and nothing else may."""
    if WRITE_FLAGS.search(call.flags) or b"O_RDONLY" not in call.flags:
        return f"a probe of {short(call.path)} not opened read-only: {short(call.flags)}"
    if b"O_NONBLOCK" not in call.flags or b"O_NOCTTY" not in call.flags:
        return f"a probe of {short(call.path)} opened so that it may wait or take a terminal: {short(call.flags)}"
    if call.result < 0:
        return f"{short(call.path)} read though its open failed" if call.reads else None
    positioned = ("pread64", 1, 1234)
    made = call.reads
    if made[:1] and made[0][:3] == ("preadv2 RWF_NOWAIT", 1, 1234):
        if made[0][4] in ("EAGAIN", "EOPNOTSUPP"):
            made = made[1:]
        elif made[0][3] >= 0:
            made = [positioned + made[0][3:]] + made[1:]
    reads = [read[:3] for read in made]
    if reads[:1] != [positioned] or (
            reads[1:] != [] and (made[0][4] != "ESPIPE" or reads[1:] != [("read", 1, None)])):
        return f"{short(call.path)} not read once at byte 1234: {call.reads}"
    if not call.closed:
        return f"{short(call.path)} left open"
    return None


def order_fault(found, roots):
    """None when every call for an argument began after the last call for the
    arguments before it ended; else the first one that did not, or a call
    that names a path below no argument."""
    last_end, last_path = -1, None  # of the arguments before the current one
    current, current_end, current_path = 0, -1, None
    for call in found:
        index = owner(call.path, roots)
        if index is None:
            return f"{short(call.path)} is below no argument"
        if index < current:
            return (f"{short(call.path)}, of argument {index + 1}, after the walk of argument "
                    f"{current + 1} began")
        if index > current:
            last_end, last_path = max(last_end, current_end), current_path or last_path
            current, current_end, current_path = index, -1, None
        if call.began < last_end:
            return (f"{short(call.path)}, of argument {index + 1}, began before {short(last_path)}, "
                    f"of an argument before it, ended")
        if call.ended > current_end:
            current_end, current_path = call.ended, call.path
    return None


def count_faults(events, expected):
    """Up to three paths opened more or less often than expected, as text."""
    got, want = Counter(events), Counter(expected)
    faults = [f"{kind} {short(path)} opened {got[(kind, path)]} times, the serial walk {want[(kind, path)]}"
              for kind, path in sorted(set(got) | set(want)) if got[(kind, path)] != want[(kind, path)]]
    return "; ".join(faults[:3]) + (f" and {len(faults) - 3} more" if len(faults) > 3 else "") if faults else None


def compare_jobs(label, tuskel, roots, user, jobs):
    """None when the walk ahead with TUSKEL_JOBS at jobs does what the
    serial walk does on roots, all in one run; else what differs."""
    label = f"{label}, TUSKEL_JOBS={jobs}"
    try:
        serial = run_walk(tuskel, roots, user, "1")
        if fault := same_report(run_walk(tuskel, roots, user, jobs), serial):
            return f"{label}: {fault}"
        with tempfile.TemporaryDirectory() as work:
            trace = os.path.join(work, "trace")
            if fault := same_report(run_walk(tuskel, roots, user, jobs, trace), serial):
                return f"{label}, traced: {fault}"
            found = traced_calls(trace)
    except WalkFailed as failure:
        return f"{label}: {failure}"
    encoded = [os.fsencode(root) for root in roots]
    if fault := order_fault(found, encoded):
        return f"{label}: {fault}"
    for call in found:
        if call.kind == "probe" and (fault := probe_faults(call)):
            return f"{label}: {fault}"
    expected = []
    for root in roots:
        expected += predict(unsort_large_directories(find_records(root, user)))[0]
    # A directory on a loop is opened and not read by the serial walk; a walk
    # ahead may read it before it knows.
    listings = {"loop": "list"}
    fault = count_faults([(listings.get(kind, kind), path) for kind, path in
                          ((call.kind, call.path) for call in visits(found))],
                         [(listings.get(kind, kind), path) for kind, path in expected])
    return f"{label}: {fault}" if fault else None


def main():
    args = sys.argv[1:]
    user = jobs = None
    if args[0] == "--user":
        user, args = args[1], args[2:]
    if args[0] == "--jobs":
        jobs, args = args[1], args[2:]
    tuskel, mode, targets = os.path.abspath(args[0]), args[1], args[2:]
    failures, checked = [], 0
    if mode == "--seeds":
        first, last = (int(n) for n in targets[0].split("-"))
        for seed in range(first, last + 1):
            with tempfile.TemporaryDirectory(prefix="tuskel-diff.") as scratch:
                os.chmod(scratch, 0o755)
                root = os.path.join(scratch, "tree")
                subprocess.run([sys.executable, os.path.join(HERE, "hostile_tree.py"), str(seed), root], check=True)
                try:
                    os.chdir(scratch)
                    if jobs is None:
                        failure = compare(f"seed {seed}", tuskel, "tree", user)
                    else:
                        os.symlink("tree", "again")
                        failure = compare_jobs(f"seed {seed}", tuskel, ["tree", "again"], user, jobs)
                finally:
                    os.chdir("/")
                    subprocess.run(["chmod", "-R", "u+rwx", scratch])
                checked += 1
                if failure:
                    failures.append(failure)
    elif jobs is None:
        for tree in targets:
            failure = compare(f"tree {tree}", tuskel, tree, user)
            checked += 1
            if failure:
                failures.append(failure)
    else:
        failure = compare_jobs(f"trees {' '.join(targets)}", tuskel, targets, user, jobs)
        checked += 1
        if failure:
            failures.append(failure)
    for failure in failures:
        print(failure)
    reference = "find" if jobs is None else "the serial walk"
    print(f"differential: {checked - len(failures)} of {checked} agree with {reference}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

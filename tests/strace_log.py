#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an strace log of one tuskel run (strace -x -s 4096 or more, with or
without -f) in tuskel's own terms: every status query and open named by the
path tuskel would give it. A call relative to a directory's descriptor names
the path tuskel opened that directory by, joined to the name, as tuskel joins
child paths; descriptors belong to the process, so it does not matter which
thread opened one and which uses it. A call that strace shows in two halves,
"<unfinished ...>" and "<... resumed>", as it does when threads run side by
side, takes effect where it began (what it is relative to, a close) and
where it ended (the descriptor it yields). What comes before the program's
start (where it ignores SIGTTIN) is the loader's and the runtime's, and is
not looked at.

strace_log.py visits LOG  the path of every visit, in order: each listing
                          or probe opened, once, however many opens it took
strace_log.py paths LOG   every path any status query or open named
"""
import re
import sys

ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)")
SIMPLE_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"v": b"\v", b"f": b"\f", b"a": b"\a",
                  b"b": b"\b", b"\\": b"\\", b'"': b'"', b"'": b"'"}
# The thread's id that strace -f puts first: "123 " in a log file, "[pid 123] "
# on a terminal.
THREAD = re.compile(rb"^(?:\[pid +(\d+)\]|(\d+)) +")
UNFINISHED = b" <unfinished ...>"
RESUMED = re.compile(rb"^<\.\.\. [a-z0-9_]+ resumed>(.*)$", re.S)
# A status query or an open: where it starts, the name, what follows, the result.
LOOKUP_BEGINS = re.compile(rb'^(?:newfstatat|openat)\((AT_FDCWD|\d+), "((?:[^"\\]|\\.)*)"(\.\.\.)?')
LOOKUP = re.compile(rb'^(newfstatat|openat)\((AT_FDCWD|\d+), "((?:[^"\\]|\\.)*)"(\.\.\.)?, (.*)\) += (-?\d+)')
GETDENTS = re.compile(rb"^getdents64\((\d+),")
CLOSE = re.compile(rb"^close\((\d+)(?:\)|$)")
# A copy of a descriptor: the one copied, the copy.
DUP = re.compile(rb"^(?:dup\((\d+)|dup[23]\((\d+), \d+(?:, \w+)?|fcntl\((\d+), F_DUPFD(?:_CLOEXEC)?, \d+)\) += (\d+)$")
BUFFER = rb'(?:"(?:[^"\\]|\\.)*"(?:\.\.\.)?|0x[0-9a-f]+|NULL)'
# A read of a probe: the call, the descriptor, the size, the position (none
# for read), the result.
READ = re.compile(rb"^(pread64|read)\((\d+), " + BUFFER + rb", (\d+)(?:, (\d+))?\) += (-?\d+)(?: (E[A-Z0-9]+))?")
# The same made ahead of the walk without waiting for the device: one
# buffer, a position and RWF_NOWAIT; read as "preadv2" with its flags after
# the position, "preadv2 RWF_NOWAIT".
READV = re.compile(rb"^(preadv2)\((\d+), \[\{iov_base=" + BUFFER + rb", iov_len=(\d+)\}\], 1, (\d+), ([A-Z_|0-9x]+)\) += (-?\d+)(?: (E[A-Z0-9]+))?")
START = re.compile(rb"^rt_sigaction\(SIGTTIN, \{sa_handler=SIG_IGN")


def unescape(text):
    def one(match):
        code = match.group(1)
        if code[:1] == b"x":
            return bytes([int(code[1:], 16)])
        if code[:1].isdigit():
            return bytes([int(code, 8)])
        return SIMPLE_ESCAPES.get(code, code)
    return ESCAPE.sub(one, text)


def child_path(directory, name):
    """The walker's join: a "/" unless the directory path is empty or ends in one."""
    return directory + name if directory == b"" or directory.endswith(b"/") else directory + b"/" + name


def events(lines):
    """The calls of a log as (thread, phase, text): phase "whole" for a call
    shown on one line, "begin" for the first half of one shown in two, and
    "end" for its second half, whose text is then the whole call's. Lines
    that are no call (signals, exits) come as whole calls of their own."""
    pending = {}  # thread -> the first half
    for line in lines:
        line = line.rstrip(b"\n")
        thread = None
        if match := THREAD.match(line):
            thread = match.group(1) or match.group(2)
            line = line[match.end():]
        if line.endswith(UNFINISHED):
            pending[thread] = line[:-len(UNFINISHED)]
            yield thread, "begin", pending[thread]
        elif match := RESUMED.match(line):
            if thread in pending:
                yield thread, "end", pending.pop(thread) + match.group(1)
        else:
            yield thread, "whole", line


class Call:
    """One status query or open, by tuskel's path. kind: "stat" (following
    links), "lstat", "list" (an open of a directory) or "probe"."""

    def __init__(self, kind, path, result, nofollow=False, flags=b"", thread=None, began=0):
        self.kind, self.path, self.result, self.nofollow = kind, path, result, nofollow
        self.flags, self.thread, self.began, self.ended = flags, thread, began, began
        self.listed = False  # for a listing: whether anything was read from it
        self.reads = []  # for a probe: (call, size, position or None, result, error), in order
        self.closed = False


def calls(lines):
    """The Calls of a trace, in the order in which they began; each one's
    began and ended count the calls of the log. Raises ValueError on a call
    no open directory explains, or on a name strace cut short."""
    directories = {}  # descriptor -> the listing's Call
    probes = {}  # descriptor -> the probe's Call
    under_way = {}  # thread -> its status query or open, from where it began to where it ended
    found = []
    started = False
    for number, (thread, phase, line) in enumerate(events(lines)):
        if not started:
            started = phase != "end" and START.match(line) is not None
            continue
        if phase != "end":
            # What a call is relative to, and what it closes, count where it begins.
            if match := LOOKUP_BEGINS.match(line):
                at, name, cut = match.groups()
                if cut:
                    raise ValueError(f"strace cut a name short: {line[:200]!r}")
                name = unescape(name)
                if name == b"" and at != b"AT_FDCWD":
                    continue  # fstat of an open descriptor
                if at == b"AT_FDCWD":
                    path = name
                elif at in directories:
                    path = child_path(directories[at].path, name)
                else:
                    raise ValueError(f"a call relative to a descriptor no listing opened: {line[:200]!r}")
                found.append(Call(None, path, None, thread=thread, began=number))
                under_way[thread] = found[-1]
            elif match := GETDENTS.match(line):
                if match.group(1) in directories:
                    directories[match.group(1)].listed = True
            elif match := CLOSE.match(line):
                directories.pop(match.group(1), None)
                if (probe := probes.pop(match.group(1), None)) is not None:
                    probe.closed = True
        if phase != "begin":
            # What a call yields counts where it ends.
            if match := LOOKUP.match(line):
                call = under_way.pop(thread, None)
                if call is None:
                    continue
                name, rest, result = match.group(1), match.group(5), match.group(6)
                if name == b"newfstatat":
                    call.kind = "lstat" if b"AT_SYMLINK_NOFOLLOW" in rest else "stat"
                else:
                    call.kind = "list" if b"O_DIRECTORY" in rest else "probe"
                call.result, call.nofollow, call.flags, call.ended = int(result), b"O_NOFOLLOW" in rest, rest, number
                if call.kind == "list" and call.result >= 0:
                    directories[result] = call
                elif call.kind == "probe" and call.result >= 0:
                    probes[result] = call
            elif match := READ.match(line):
                if (probe := probes.get(match.group(2))) is not None:
                    name, _, size, position, result, error = match.groups()
                    probe.reads.append((name.decode(), int(size), None if position is None else int(position),
                                        int(result), (error or b"").decode()))
            elif match := READV.match(line):
                if (probe := probes.get(match.group(2))) is not None:
                    name, _, size, position, flags, result, error = match.groups()
                    probe.reads.append((f"{name.decode()} {flags.decode()}", int(size), int(position),
                                        int(result), (error or b"").decode()))
            elif match := DUP.match(line):
                copied = match.group(1) or match.group(2) or match.group(3)
                if copied in directories:
                    directories[match.group(4)] = directories[copied]
    if not started:
        raise ValueError("the trace does not show the program's start")
    # A call whose thread ended before it did yields nothing.
    return [call for call in found if call.kind is not None]


def visits(found):
    """The opens of listings and probes, one per visit: an open without
    following a link that failed, then one by the same thread that follows,
    is one visit. In the order in which they began."""
    opens = []
    last = {}  # thread -> where its last open is in opens
    for call in found:
        if call.kind not in ("list", "probe"):
            continue
        at = last.get(call.thread)
        before = opens[at] if at is not None else None
        if before is not None and before.nofollow and before.result < 0 and (
                before.kind, before.path) == (call.kind, call.path) and not call.nofollow:
            opens[at] = call
        else:
            last[call.thread] = len(opens)
            opens.append(call)
    return opens


def main():
    mode, log = sys.argv[1], sys.argv[2]
    with open(log, "rb") as lines:
        found = calls(lines)
    chosen = visits(found) if mode == "visits" else found
    for call in chosen:
        sys.stdout.buffer.write(call.path + b"\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an strace log of one tuskel run (strace -x -s 4096 or more) in
tuskel's own terms: every status query and open named by the path tuskel
would give it. A call relative to a directory's descriptor names the path
tuskel opened that directory by, joined to the name, as tuskel joins child
paths. What comes before the program's start (where it ignores SIGTTIN) is
the loader's and the runtime's, and is not looked at.

strace_log.py visits LOG  the path of every visit, in order: each listing
                          or probe opened, once, however many opens it took
strace_log.py paths LOG   every path any status query or open named
"""
import re
import sys

ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|[0-7]{1,3}|.)")
SIMPLE_ESCAPES = {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"v": b"\v", b"f": b"\f", b"a": b"\a",
                  b"b": b"\b", b"\\": b"\\", b'"': b'"', b"'": b"'"}
# A status query or an open: where it starts, the name, what follows, the result.
LOOKUP = re.compile(rb'^(newfstatat|openat)\((AT_FDCWD|\d+), "((?:[^"\\]|\\.)*)"(\.\.\.)?, (.*)\) += (-?\d+)')
GETDENTS = re.compile(rb"^getdents64\((\d+),")
CLOSE = re.compile(rb"^close\((\d+)\)")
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


class Call:
    """One status query or open, by tuskel's path. kind: "stat" (following
    links), "lstat", "list" (an open of a directory) or "probe"."""

    def __init__(self, kind, path, result, nofollow=False):
        self.kind, self.path, self.result, self.nofollow = kind, path, result, nofollow
        self.listed = False  # for a listing: whether anything was read from it


def calls(lines):
    """The Calls of a trace, in order. Raises ValueError on a call no open
    directory explains, or on a name strace cut short."""
    directories = {}  # descriptor -> the listing's Call
    found = []
    started = False
    for line in lines:
        if not started:
            started = START.match(line) is not None
        elif match := LOOKUP.match(line):
            call, at, name, cut, rest, result = match.groups()
            if cut:
                raise ValueError(f"strace cut a name short: {line[:200]!r}")
            if b"AT_EMPTY_PATH" in rest:
                continue  # fstat of an open descriptor
            name = unescape(name)
            if at == b"AT_FDCWD":
                path = name
            elif at in directories:
                path = child_path(directories[at].path, name)
            else:
                raise ValueError(f"a call relative to a descriptor no listing opened: {line[:200]!r}")
            if call == b"newfstatat":
                kind = "lstat" if b"AT_SYMLINK_NOFOLLOW" in rest else "stat"
            else:
                kind = "list" if b"O_DIRECTORY" in rest else "probe"
            found.append(Call(kind, path, int(result), b"O_NOFOLLOW" in rest))
            if kind == "list" and int(result) >= 0:
                directories[result] = found[-1]
        elif match := GETDENTS.match(line):
            if match.group(1) in directories:
                directories[match.group(1)].listed = True
        elif match := CLOSE.match(line):
            directories.pop(match.group(1), None)
    if not started:
        raise ValueError("the trace does not show the program's start")
    return found


def visits(found):
    """The opens of listings and probes, one per visit: an open without
    following a link that failed, then one that follows, is one visit."""
    opens = []
    for call in found:
        if call.kind not in ("list", "probe"):
            continue
        if opens and opens[-1].nofollow and opens[-1].result < 0 and (
                opens[-1].kind, opens[-1].path) == (call.kind, call.path) and not call.nofollow:
            opens[-1] = call
        else:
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

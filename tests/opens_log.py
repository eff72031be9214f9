#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads strace logs made with -ff -xx -y (one file a thread, every byte in
hexadecimal, descriptors with their paths): the opens of paths below ROOT.

opens_log.py opens ROOT LOG...  every open below ROOT, one a line, sorted, by
                                the path it named, relative to the working
                                directory or to the directory it was made in,
                                after "directory " for an open of a directory
                                (O_DIRECTORY), else after "file "
opens_log.py ranks ROOT LOG...  the processes that opened anything below
                                ROOT, one a line: the log's name up to its
                                last dot (strace -ff adds .TID to the name
                                given with -o)

An open with O_PATH is left out: it reads nothing of the file, and gives
only a place to look names up in or a status.

ROOT is an absolute path; the paths are printed with their bytes escaped
as Python escapes bytes, so each takes one line.
"""
import os
import re
import sys

HEX = re.compile(rb"\\x([0-9a-f]{2})")
# The working directory is named too where strace knows it: AT_FDCWD<PATH>.
OPEN = re.compile(rb'^openat\((AT_FDCWD|\d+)(?:<([^>]*)>)?, "([^"]*)", ([A-Z_|]*)')


def unhex(text):
    return HEX.sub(lambda match: bytes([int(match.group(1), 16)]), text)


def normal(path):
    """Doubled slashes and "." parts, which name nothing new, left out."""
    parts = [part for part in path.split(b"/") if part not in (b"", b".")]
    return b"/" + b"/".join(parts)


def opens(log, root, cwd):
    found = []
    with open(log, "rb") as lines:
        for line in lines:
            match = OPEN.match(line)
            if not match:
                continue
            at, at_path, name, flags = match.groups()
            if b"O_PATH" in flags:
                continue
            name = unhex(name)
            if name.startswith(b"/"):
                path = name
            else:
                path = (unhex(at_path) if at_path is not None else cwd) + b"/" + name
            path = normal(path)
            if path == root or path.startswith(root + b"/"):
                found.append((b"directory " if b"O_DIRECTORY" in flags else b"file ") + path)
    return found


def main():
    what, root, logs = sys.argv[1], normal(os.fsencode(sys.argv[2])), sys.argv[3:]
    cwd = os.fsencode(os.getcwd())
    if what == "opens":
        paths = sorted(path for log in logs for path in opens(log, root, cwd))
        sys.stdout.write("".join(repr(path)[2:-1] + "\n" for path in paths))
    elif what == "ranks":
        names = sorted({log.rsplit(".", 1)[0] for log in logs if opens(log, root, cwd)})
        sys.stdout.write("".join(name + "\n" for name in names))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

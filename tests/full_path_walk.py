#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the report that a walk of the given paths must give, from a walk
that looks every path up in full, the way the system answers for the whole
path: every link on the way counts towards the limit on links followed, and
a path too long for the system fails.

full_path_walk.py PATH...

Hidden names are skipped; a directory already being walked further up is
not walked again. Entries come in the order the system lists them.
"""
import os
import stat
import sys


def child_path(directory, name):
    return directory + name if directory == b"" or directory.endswith(b"/") else directory + b"/" + name


def visit(path, out, walking):
    try:
        is_directory = stat.S_ISDIR(os.stat(path).st_mode)
    except OSError:
        is_directory = False
    if is_directory:
        walk(path, out, walking)
    else:
        probe(path, out)


def walk(path, out, walking):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NONBLOCK)
    except OSError:
        out.write(b"Permission denied: " + path + b"\n")
        return
    try:
        record = os.fstat(fd)
        identity = (record.st_dev, record.st_ino)
        names = [] if identity in walking else os.listdir(fd)
    finally:
        os.close(fd)
    for name in names:
        if not name.startswith("."):
            visit(child_path(path, os.fsencode(name)), out, walking + [identity])


def probe(path, out):
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY))
    except OSError:
        out.write(b"Error opening " + path + b"\n")


if __name__ == "__main__":
    sys.setrecursionlimit(100000)
    for argument in sys.argv[1:]:
        visit(os.fsencode(argument), sys.stdout.buffer, [])

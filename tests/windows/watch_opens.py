#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes every open of a file or directory below DIR, by any process (the
wine server among them), as a line of its path relative to DIR, to OUT.

watch_opens.py DIR OUT watches every directory below DIR with inotify,
writes "ready" to standard output once it does, and stops at SIGTERM,
having written what it saw.
"""
import ctypes
import os
import select
import signal
import struct
import sys

IN_OPEN = 0x20
IN_ISDIR = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


def main():
    root, out_path = sys.argv[1], sys.argv[2]
    fd = libc.inotify_init()
    if fd < 0:
        sys.exit("inotify_init failed")
    watches = {}
    for directory, _, _ in os.walk(root):
        wd = libc.inotify_add_watch(fd, os.fsencode(directory), IN_OPEN)
        if wd < 0:
            sys.exit(f"cannot watch {directory}")
        watches[wd] = os.path.relpath(directory, root)
    # Every other directory is seen opened twice, from its parent's watch
    # and its own: the parent's is watched too, for DIR alone, or the
    # kernel would fold opens of DIR one after another into one event.
    parent = os.path.dirname(os.path.abspath(root))
    parent_wd = libc.inotify_add_watch(fd, os.fsencode(parent), IN_OPEN)
    if parent_wd < 0:
        sys.exit(f"cannot watch {parent}")
    watches[parent_wd] = os.path.basename(os.path.abspath(root))
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    print("ready", flush=True)
    opened = []
    while not stopping:
        if select.select([fd], [], [], 0.1)[0]:
            read_events(fd, watches, parent_wd, opened)
    # What came before the signal is all there: read to the end of it.
    os.set_blocking(fd, False)
    try:
        while True:
            read_events(fd, watches, parent_wd, opened)
    except BlockingIOError:
        pass
    with open(out_path, "w") as out:
        out.writelines(line + "\n" for line in opened)


def read_events(fd, watches, parent_wd, opened):
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        wd, mask, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "surrogateescape")
        at += 16 + length
        watched = watches.get(wd, "?")
        if wd == parent_wd:
            # DIR's own name there, and nothing else.
            if name != watched:
                continue
            watched, name = ".", ""
        path = os.path.normpath(os.path.join(watched, name))
        opened.append(path + ("/" if mask & IN_ISDIR else ""))


if __name__ == "__main__":
    main()

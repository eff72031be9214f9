#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes every open of a file or directory below DIR, by any process (the
wine server among them), as a line of its path relative to DIR, to OUT.

watch_opens.py DIR OUT watches every directory below DIR, writes "ready" to
standard output once it does, and stops at SIGTERM, having written what it
saw. It needs the right to administer the system (CAP_SYS_ADMIN).

Each open of a regular file or a directory is counted exactly: it is a
fanotify permission event, which holds the opener until it is answered and
is never folded into another. inotify folds an event into the one before it
when the two are the same and the first is still unread, so two threads
opening one directory at once would look like one open; it is asked only
about the rest, such as a FIFO (which fanotify does not report), each of
which the walk opens once.
"""
import ctypes
import os
import select
import signal
import stat
import struct
import sys

FAN_CLASS_CONTENT = 0x04
FAN_MARK_ADD = 0x01
FAN_OPEN_PERM = 0x00010000
FAN_EVENT_ON_CHILD = 0x08000000
FAN_ONDIR = 0x40000000
FAN_ALLOW = 0x01
FAN_METADATA = "IBBHQii"  # event_len, vers, reserved, metadata_len, mask, fd, pid

IN_OPEN = 0x20
IN_ISDIR = 0x40000000

AT_FDCWD = -100

libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                               ctypes.c_char_p]


def main():
    root, out_path = os.path.realpath(sys.argv[1]), sys.argv[2]
    # Every directory is found before any is marked: the watcher's own
    # opens would otherwise wait for its own answer.
    directories = [directory for directory, _, _ in os.walk(root)]
    fan = libc.fanotify_init(FAN_CLASS_CONTENT, os.O_RDONLY)
    if fan < 0:
        sys.exit(f"fanotify_init: {os.strerror(ctypes.get_errno())}")
    ino = libc.inotify_init()
    if ino < 0:
        sys.exit(f"inotify_init: {os.strerror(ctypes.get_errno())}")
    watches = {}
    for directory in directories:
        if libc.fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD | FAN_ONDIR,
                              AT_FDCWD, os.fsencode(directory)) < 0:
            sys.exit(f"cannot mark {directory}: {os.strerror(ctypes.get_errno())}")
        wd = libc.inotify_add_watch(ino, os.fsencode(directory), IN_OPEN)
        if wd < 0:
            sys.exit(f"cannot watch {directory}")
        watches[wd] = directory
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    print("ready", flush=True)
    opened = []
    while not stopping:
        for ready in select.select([fan, ino], [], [], 0.1)[0]:
            if ready == fan:
                read_permissions(fan, root, opened)
            else:
                read_notices(ino, watches, root, opened)
    # What came before the signal is all there: read to the end of it.
    os.set_blocking(fan, False)
    os.set_blocking(ino, False)
    drain(lambda: read_permissions(fan, root, opened))
    drain(lambda: read_notices(ino, watches, root, opened))
    with open(out_path, "w", errors="surrogateescape") as out:
        out.writelines(line + "\n" for line in opened)


def drain(read):
    try:
        while True:
            read()
    except BlockingIOError:
        pass


def relative(path, root, directory):
    name = os.path.normpath(os.path.relpath(path, root))
    return name + ("/" if directory else "")


def read_permissions(fan, root, opened):
    data = os.read(fan, 65536)
    at = 0
    while at < len(data):
        length, _, _, _, _, fd, _ = struct.unpack_from(FAN_METADATA, data, at)
        at += length
        path = os.readlink(f"/proc/self/fd/{fd}")
        kind = os.fstat(fd).st_mode
        os.write(fan, struct.pack("iI", fd, FAN_ALLOW))
        os.close(fd)
        # The rest is inotify's to count, whichever a kernel reports.
        if stat.S_ISREG(kind) or stat.S_ISDIR(kind):
            opened.append(relative(path, root, stat.S_ISDIR(kind)))


def read_notices(ino, watches, root, opened):
    data = os.read(ino, 65536)
    at = 0
    while at < len(data):
        wd, mask, _, length = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "surrogateescape")
        at += 16 + length
        if mask & IN_ISDIR or not name:
            continue
        path = os.path.join(watches[wd], name)
        try:
            kind = os.lstat(path).st_mode
        except FileNotFoundError:
            continue
        if not stat.S_ISREG(kind):
            opened.append(relative(path, root, False))


if __name__ == "__main__":
    main()

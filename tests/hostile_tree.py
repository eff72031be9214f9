#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a seeded random tree of everything a walker can meet.

hostile_tree.py SEED DIR: nested directories; files on both sides of byte
1234; dangling links, links that loop on themselves, links to files, links
to directories elsewhere (diamonds) and to enclosing ones (loops, sometimes
two in one directory); FIFOs; unreadable files and unlistable directories;
names with spaces, newlines, "%", backslashes (also at the end), bytes that
are not UTF-8 and 255-byte names; hidden entries; and, for some seeds, a
chain of long names whose paths pass the host's 4096-byte limit. DIR must
not exist. Directories stay far below 10,000 entries.
"""
import os
import random
import sys

ODD_NAMES = [
    b"with space", b"new\nline", b"%s%n%d", b"back\\slash", b"ends in backslash\\",
    b"\xff\xfe not utf-8 \x80", b"tab\there", b"-h", b"--", b"\"quoted'", b"*?[glob]",
]


class Maker:
    def __init__(self, seed, root):
        self.rng = random.Random(seed)
        self.root = os.fsencode(root)
        self.directories = []  # every directory made, as bytes
        self.serial = 0
        self.diamonds = 0

    def fresh_name(self):
        rng = self.rng
        self.serial += 1
        roll = rng.random()
        if roll < 0.25:
            return rng.choice(ODD_NAMES) + b"%d" % self.serial
        if roll < 0.30:
            stem = b"%d-" % self.serial
            return stem + b"L" * (255 - len(stem))
        if roll < 0.35:
            return b".hidden%d" % self.serial
        return b"e%d" % self.serial

    def file(self, path):
        size = self.rng.choice([0, 1, 1233, 1234, 1235, 1236, 5000])
        with open(path, "wb") as out:
            out.write(bytes(self.rng.getrandbits(8) for _ in range(size)))

    def directory(self, path, depth, ancestors):
        os.mkdir(path)
        self.directories.append(path)
        rng = self.rng
        for _ in range(rng.randint(4, 10) if depth == 0 else rng.randint(0, 7)):
            child = os.path.join(path, self.fresh_name())
            kind = rng.random()
            if kind < 0.30:
                self.file(child)
            elif kind < 0.40:
                os.symlink(b"missing", child)
            elif kind < 0.43:
                os.symlink(os.path.basename(child), child)  # loops on itself
            elif kind < 0.50:
                files = [n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n))]
                os.symlink(rng.choice(files) if files else b"missing", child)
            elif kind < 0.56:
                # Up to an enclosing directory: "." or some number of "..".
                up = rng.randint(0, min(depth, 3))
                os.symlink(b"/".join([b".."] * up) or b".", child)
                if rng.random() < 0.3:  # a second loop beside the first
                    self.serial += 1
                    os.symlink(b".." if depth else b".", os.path.join(path, b"up%d" % self.serial))
            elif kind < 0.60:
                others = [d for d in self.directories if d not in ancestors and d != path]
                if others and self.diamonds < 3:
                    self.diamonds += 1
                    os.symlink(rng.choice(others), child)
                else:
                    self.file(child)
            elif kind < 0.64:
                os.mkfifo(child)
            elif kind < 0.68:
                self.file(child)
                os.chmod(child, 0)
            elif kind < 0.72:
                os.mkdir(child)
                self.file(os.path.join(child, b"inside"))
                os.chmod(child, 0)
            elif depth < 5:
                self.directory(child, depth + 1, ancestors + [path])
            else:
                self.file(child)

    def long_chain(self):
        """Made relative to each level's descriptor: the full paths are too
        long for the host to take."""
        fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        for level in range(18):  # 18 names of 240 bytes: past 4096 bytes
            name = b"%02d" % level + b"c" * 238
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
            with open(os.open(b"f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as out:
                out.write(b"x" * self.rng.choice([10, 2000]))
        os.close(fd)

    def make(self):
        self.directory(self.root, 0, [])
        if self.rng.random() < 0.3:
            self.long_chain()


if __name__ == "__main__":
    Maker(int(sys.argv[1]), sys.argv[2]).make()

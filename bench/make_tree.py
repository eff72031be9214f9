#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes a reproducible tree shaped like a source tree, for benchmarking.

make_tree.py FILES SEED DIR makes about FILES files below DIR (which must not
exist): areas, packages and nested directories 1 to 8 levels deep with a
project's fan-out; file sizes spread from 0 bytes to a few hundred KiB, about
one in ten ending before byte 1234; a few hidden files and directories, links
to files, links to sibling directories and dangling links, but no loop. Only
the first 4 KiB of a file hold data and the rest is a hole, so that a tree of
a million files takes a few GB of disk; the block at byte 1234 is real.

It prints what a walk that skips hidden names and follows links will meet:
"directories N" and "paths N" (everything that is not walked as a directory).
"""
import os
import random
import sys

MAX_DEPTH = 8  # levels below the root; areas are level 1, packages level 2
DATA = bytes(random.Random(0).getrandbits(8) for _ in range(4096))
EXTENSIONS = [".c", ".h", ".cc", ".py", ".rs", ".txt", ".md", ".json", ".o", ".png"]


def file_size(rng):
    if rng.random() < 0.1:
        return rng.randrange(0, 1235)
    # Log-uniform from 1235 bytes to 400 KiB.
    return int(1235 * (400 * 1024 / 1235) ** rng.random())


def write_file(path, size):
    with open(path, "wb") as out:
        out.write(DATA[: min(size, len(DATA))])
        if size > len(DATA):
            out.truncate(size)


class Tree:
    def __init__(self, root, files, seed):
        self.rng = random.Random(seed)
        self.root = root
        self.budget = files
        self.serial = 0
        self.linked_dirs = []  # (link's directory, target) made below

    def name(self, stem):
        self.serial += 1
        return f"{stem}{self.serial}"

    def directory(self, path, depth):
        """Makes one directory and, while the budget lasts, what it holds."""
        rng = self.rng
        os.mkdir(path)
        files = min(self.budget, max(0, int(rng.lognormvariate(2.0, 0.9))))
        for _ in range(files):
            write_file(os.path.join(path, self.name("file") + rng.choice(EXTENSIONS)), file_size(rng))
        self.budget -= files
        made = [n for n in os.listdir(path)]
        roll = rng.random()
        if made and roll < 0.03:
            os.symlink(rng.choice(made), os.path.join(path, self.name("link")))
        elif roll < 0.04:
            os.symlink("missing", os.path.join(path, self.name("dangling")))
        elif roll < 0.06:
            write_file(os.path.join(path, self.name(".hidden")), file_size(rng))
        elif roll < 0.07 and depth < MAX_DEPTH:
            hidden = os.path.join(path, self.name(".cache"))
            os.mkdir(hidden)
            write_file(os.path.join(hidden, "object"), file_size(rng))
        if depth >= MAX_DEPTH:
            return
        mean = 2.5 if depth < 4 else 0.9
        subdirectories = int(rng.expovariate(1 / mean))
        children = []
        for _ in range(subdirectories):
            if self.budget <= 0:
                break
            child = os.path.join(path, self.name("dir"))
            self.directory(child, depth + 1)
            children.append(os.path.basename(child))
        if len(children) >= 2 and rng.random() < 0.05:
            # A second way into a sibling: walked twice, but no loop.
            os.symlink(children[0], os.path.join(path, self.name("alias")))

    def make(self):
        os.mkdir(self.root)
        while self.budget > 0:
            area = os.path.join(self.root, self.name("area"))
            os.mkdir(area)
            for _ in range(40):
                if self.budget <= 0:
                    break
                self.directory(os.path.join(area, self.name("package")), 2)


def census(root):
    """What the walk meets, counted by following links and skipping hidden names."""
    directories = paths = 0
    stack = [root]
    while stack:
        path = stack.pop()
        if os.path.isdir(path):
            directories += 1
            stack.extend(os.path.join(path, n) for n in os.listdir(path) if not n.startswith("."))
        else:
            paths += 1
    return directories, paths


def main():
    files, seed, root = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    Tree(root, files, seed).make()
    directories, paths = census(root)
    print(f"directories {directories}")
    print(f"paths {paths}")


if __name__ == "__main__":
    main()

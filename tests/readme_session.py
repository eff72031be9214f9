#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the example sessions of the README's "Example" section and checks
that they print what the README shows.

readme_session.py README

Each ```console block is a session: a line that begins with "$ " is a
command, the lines after it until the next command are what it prints,
standard output and standard error together. The session runs in bash in
the working directory, with tuskel on PATH. A line of progress ("tuskel: N
paths, ...") is compared by its form, since its counts, time and path are
the walk's own at the moment the signal came; every other line must be as
shown. A session whose progress line did not come (the walk ended before
the signal) is run again, a few times.
"""
import re
import subprocess
import sys

COUNT = r"[0-9]{1,3}(,[0-9]{3})*"
PROGRESS = re.compile(rf"^tuskel: {COUNT} paths, {COUNT} files, {COUNT} directories, {COUNT} reported, "
                      r"([0-9]+h)?([0-9]+m)?[0-9]+s; at /.+$")
TRIES = 5


def sessions(readme):
    """[(commands, expected lines)] of the Example section's console blocks."""
    found = []
    section = None
    block = None
    for line in open(readme, encoding="utf-8").read().splitlines():
        if line.startswith("## "):
            section = line[3:]
        elif section == "Example" and line == "```console":
            block = ([], [])
        elif block is not None and line == "```":
            found.append(block)
            block = None
        elif block is not None:
            if line.startswith("$ "):
                block[0].append(line[2:])
            else:
                block[1].append(line)
    return found


def matches(expected, got):
    if len(expected) != len(got):
        return False
    for shown, printed in zip(expected, got):
        if PROGRESS.match(shown):
            if not PROGRESS.match(printed):
                return False
        elif shown != printed:
            return False
    return True


def main():
    found = sessions(sys.argv[1])
    if not found:
        sys.exit("no console block in the README's Example section")
    for commands, expected in found:
        for attempt in range(TRIES):
            run = subprocess.run(["bash", "-c", "\n".join(commands)], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=120)
            got = run.stdout.decode("utf-8", "replace").splitlines()
            if matches(expected, got):
                break
            progress_shown = any(PROGRESS.match(line) for line in expected)
            if not progress_shown or any(PROGRESS.match(line) for line in got):
                break
        else:
            attempt = TRIES
        if not matches(expected, got):
            print("the README shows:", *expected, sep="\n  ")
            print("the session printed:", *got, sep="\n  ")
            sys.exit(1)
        print(f"{len(commands)} commands as shown")


if __name__ == "__main__":
    main()

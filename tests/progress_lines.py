#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the progress lines that a walk asked for them wrote on standard
error, against what the walk must have done by the entry each line names.

progress_lines.py ORDER PASSES ERR [--most-lines N] [--most-seconds S] [--forms FORMS]

ORDER lists one walk of the tree in order, one path a line after a letter:
d a directory listed, f a file probed, e a path whose open fails, p a
directory whose listing fails. The walk went over it PASSES times in a row
(the tree's root given PASSES times). ERR is the walk's standard error.

A line is written where the walker asks for the status of an entry, which
it counts, before it opens it: its counts are those of every entry before
it, and the entry itself as a path. Beyond that the lines must be in the
exact form, at least two, at most N (the signals sent), at different
entries, with counts and times that never go down, at most the walk's
totals, and no time beyond S seconds. FORMS (a string of s, m and h) names
the forms of the time ("41s", "3m41s", "1h03m41s") that must be seen.
"""
import argparse
import re
import sys

NUMBER = r"(0|[1-9][0-9]{0,2}(?:,[0-9]{3})*)"
TIME = r"([1-9][0-9]*h[0-5][0-9]m[0-5][0-9]s|(?:[1-9]|[1-5][0-9])m[0-5][0-9]s|[1-5]?[0-9]s)"
LINE = re.compile(rf"tuskel: {NUMBER} paths, {NUMBER} files, {NUMBER} directories, "
                  rf"{NUMBER} reported, {TIME}; at (.*)")
FIELDS = ("paths", "files", "directories", "reported")


def seconds(time):
    """The seconds a well-formed time says, and its form."""
    parts = dict((unit, int(value)) for value, unit in re.findall(r"([0-9]+)([hms])", time))
    form = "h" if "h" in parts else "m" if "m" in parts else "s"
    return parts.get("h", 0) * 3600 + parts.get("m", 0) * 60 + parts["s"], form


def walk_order(path):
    """The entries of one pass, and after each its counts of probes,
    listings and report lines so far, the entry itself included."""
    entries, after = [], []
    files = directories = reported = 0
    with open(path, "rb") as order:
        for line in order.read().decode("utf-8", "surrogateescape").splitlines():
            kind, name = line[0], line[2:]
            if kind not in "dfep" or line[1:2] != " ":
                raise ValueError(f"not an entry of the order: {line!r}")
            files += kind in "fe"
            directories += kind == "d"
            reported += kind in "ep"
            entries.append(name)
            after.append((files, directories, reported))
    return entries, after


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("order")
    arguments.add_argument("passes", type=int)
    arguments.add_argument("err")
    arguments.add_argument("--most-lines", type=int)
    arguments.add_argument("--most-seconds", type=float)
    arguments.add_argument("--forms", default="")
    options = arguments.parse_args()

    entries, after = walk_order(options.order)
    per_pass = (len(entries),) + after[-1]
    totals = tuple(options.passes * count for count in per_pass)
    with open(options.err, "rb") as err:
        lines = err.read().decode("utf-8", "surrogateescape").split("\n")
    if lines[-1] != "":
        return f"standard error does not end in a line end: {lines[-1]!r}"
    lines.pop()

    faults = []
    previous = None
    forms = set()
    for number, line in enumerate(lines, 1):
        match = LINE.fullmatch(line)
        if match is None:
            faults.append(f"line {number} is not a progress line: {line!r}")
            continue
        counts = tuple(int(field.replace(",", "")) for field in match.groups()[:4])
        time, form = seconds(match.group(5))
        forms.add(form)
        path = match.group(6)
        pass_number, index = divmod(counts[0] - 1, len(entries))
        before = after[index - 1] if index > 0 else (0, 0, 0)
        expected = (counts[0],) + tuple(pass_number * whole + part
                                        for whole, part in zip(per_pass[1:], before))
        if counts[0] == 0 or pass_number >= options.passes:
            faults.append(f"line {number}: {counts[0]} paths, beyond the walk's {totals[0]}: {line!r}")
        elif path != entries[index]:
            faults.append(f"line {number}: at {path!r}, but path {counts[0]} of the walk is {entries[index]!r}")
        elif counts != expected:
            faults.append(f"line {number}: {dict(zip(FIELDS, counts))}, but the walk had done "
                          f"{dict(zip(FIELDS, expected))} by {path!r}")
        for field, count, total in zip(FIELDS, counts, totals):
            if count > total:
                faults.append(f"line {number}: {count} {field}, more than the walk's {total}")
        if previous is not None:
            if counts[0] == previous[0][0]:
                faults.append(f"line {number}: a second line at one entry")
            for field, count, earlier in zip(FIELDS, counts, previous[0]):
                if count < earlier:
                    faults.append(f"line {number}: {field} went down from {earlier} to {count}")
            if time < previous[1]:
                faults.append(f"line {number}: the time went down from {previous[1]}s to {time}s")
        if options.most_seconds is not None and time > options.most_seconds:
            faults.append(f"line {number}: {time}s, though the walk took {options.most_seconds}s")
        previous = (counts, time)

    if len(lines) < 2:
        faults.append(f"{len(lines)} progress lines; the walk was asked many times")
    if options.most_lines is not None and len(lines) > options.most_lines:
        faults.append(f"{len(lines)} lines for {options.most_lines} signals")
    for form in options.forms:
        if form not in forms:
            faults.append(f"no time of the form {dict(s='41s', m='3m41s', h='1h03m41s')[form]} was seen")
    if len(faults) > 20:
        faults[20:] = [f"and {len(faults) - 20} faults more"]
    return "\n".join(faults) or None


if __name__ == "__main__":
    sys.exit(main())

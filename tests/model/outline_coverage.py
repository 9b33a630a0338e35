#!/usr/bin/env python3
"""Checks that the outline shows every block the routine's entry reaches.

Usage: outline_coverage.py OBJDUMP_TEXT REPORTS

OBJDUMP_TEXT is the text of `objdump -d`; REPORTS is what `structure` wrote
to standard error for it (with or without --fragments). The control-flow
graph of every routine is built by the objdump model (objdump_model.py), and
every block its entry block reaches, the entry and exit blocks included,
must stand on exactly one outline line of the routine: of the main outline
or of a fragment's. Writes one line of figures (routines, reachable blocks,
blocks missing from the outlines, blocks on more than one line) and each
routine at fault on a line of its own. Exit status 1 when a block is missing
or repeated, 2 when the reports and the text do not hold the same routines.
"""

import re
import sys

import objdump_model

SKELETON = {"if() {", "}", "else {", "switch() {", "case ? :", "break;",
            "while () {", "do {", "} while()"}
LABEL = re.compile(r"^(entry|exit|B\d+)$")


def reachable(cfg):
    """Labels of the blocks that block 0 (the entry block) reaches."""
    seen = {0}
    stack = [0]
    while stack:
        b = stack.pop()
        for s in cfg.succs[b]:
            if s not in seen:
                seen.add(s)
                stack.append(s)
    return {cfg.labels[b] for b in seen}


def outlines(lines):
    """(routine name, [outline labels]) for every routine of the reports."""
    name = None
    labels = []
    in_branches = False
    for line in lines:
        if line.startswith("<") and line.endswith(">:"):
            if name is not None:
                yield name, labels
            name = line[1:-2]
            labels = []
            in_branches = False
            continue
        if line == "Unstructured Branches:":
            in_branches = True
            continue
        if in_branches or line.startswith("\t") or line == "":
            continue
        if line.startswith("Fragment ") and line.endswith(":"):
            continue
        text = line.lstrip(" ")
        if text in SKELETON:
            continue
        if LABEL.match(text):
            labels.append(text)
    if name is not None:
        yield name, labels


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    return [l[:-1] if l.endswith("\r") else l for l in data.split("\n")]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: outline_coverage.py OBJDUMP_TEXT REPORTS\n")
        return 2
    routines = list(objdump_model.routines(read_lines(argv[1])))
    reports = list(outlines(read_lines(argv[2])))
    if [name for name, _ in routines] != [name for name, _ in reports]:
        sys.stderr.write("the reports do not hold the routines of the text\n")
        return 2
    total = missing = repeated = 0
    faults = []
    for (name, code), (_, labels) in zip(routines, reports):
        wanted = reachable(objdump_model.build_cfg(code))
        counts = {}
        for label in labels:
            counts[label] = counts.get(label, 0) + 1
        lost = sorted(l for l in wanted if counts.get(l, 0) == 0)
        twice = sorted(l for l in wanted if counts.get(l, 0) > 1)
        total += len(wanted)
        missing += len(lost)
        repeated += len(twice)
        if lost or twice:
            faults.append("%s: %d of %d missing, %d repeated" %
                          (name, len(lost), len(wanted), len(twice)))
    share = 100.0 * (total - missing) / total if total else 100.0
    print("%d routines, %d reachable blocks, %d missing (%.1f%% shown), "
          "%d repeated" % (len(routines), total, missing, share, repeated))
    for fault in faults:
        print("  " + fault)
    return 1 if missing or repeated else 0


if __name__ == "__main__":
    sys.setrecursionlimit(100000)
    sys.exit(main(sys.argv))

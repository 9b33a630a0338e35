#!/usr/bin/env python3
"""Compares the tool's reports read from an ELF file with those it writes for
the system objdump's text of the same file.

Usage: compare_with_objdump.py [--demangle] [--intel] [--sized] TOOL FILE...

For each FILE runs `TOOL FILE` (on a copy without debug information, which
objdump's text does not show) and `objdump -d -r FILE | TOOL -` (with
--demangle: `TOOL --demangle FILE` and `objdump -d -r -C FILE | TOOL -`;
with --intel, objdump writes Intel syntax: `objdump -d -r -M intel`),
splits both
outputs at the `<NAME>:` headings and compares, routine by routine, the
reports of every routine whose objdump text has no indirect jump (`jmp *`).
Routines are matched by name, and routines of one name in file order;
routines of a name that the two outputs hold a different number of times
are counted as not matched. A function symbol whose size ends elsewhere than
at the next symbol bounds the tool's routine where objdump runs to that
symbol: the reports of such routines may differ, and are counted apart
(their names from `readelf -W -S -s`). The text reader leaves out the no-ops
that pad a routine up to the next symbol, so such routines match too unless
data or other code lies between: with --sized, they must match as well.
Prints one line per file and the first differing routines; exit status 1
when any report differs or a run fails.
"""

import collections
import os
import re
import subprocess
import tempfile
import sys

HEADING = re.compile(r"^<(.*)>:$")
OBJDUMP_HEADING = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INDIRECT_JUMP = re.compile(r"\bjmp[a-z]*\s+\*")
# In Intel syntax a direct jump names its target's address, an indirect one a
# register or memory.
INDIRECT_JUMP_INTEL = re.compile(r"\bjmp\s+(?=\S)(?![0-9a-f]+( <|$))")


def split_reports(text):
    """(name, report) pairs in output order."""
    routines = []
    for line in text.splitlines(keepends=True):
        heading = HEADING.match(line.rstrip("\n"))
        if heading:
            routines.append([heading.group(1), ""])
        elif routines:
            routines[-1][1] += line
    return routines


def routines_with_indirect_jumps(objdump_text, intel):
    pattern = INDIRECT_JUMP_INTEL if intel else INDIRECT_JUMP
    names = set()
    name = None
    for line in objdump_text.splitlines():
        heading = OBJDUMP_HEADING.match(line)
        if heading:
            name = heading.group(1)
        elif name is not None and pattern.search(line):
            names.add(name.split("@")[0])
    return names


def size_bounded_names(path):
    """Names of the function symbols of PATH that end, by their size,
    elsewhere than where the next symbol of their section (or the section's
    end) begins."""
    listing = subprocess.run(["readelf", "-W", "-S", "-s", path],
                             capture_output=True, check=True)
    names = set()
    objects = listing.stdout.decode("latin-1").split("\nFile: ")
    for text in objects:
        sections = {}
        tables = {}
        table = None
        for line in text.splitlines():
            section = re.match(r"^\s*\[\s*(\d+)\]\s+(\S*)\s+\S+\s+([0-9a-f]+)"
                               r"\s+[0-9a-f]+\s+([0-9a-f]+)\s", line)
            if section:
                sections[int(section.group(1))] = (
                    int(section.group(3), 16), int(section.group(4), 16))
                continue
            header = re.match(r"^Symbol table '(\S+)'", line)
            if header:
                table = tables.setdefault(header.group(1), [])
                continue
            symbol = re.match(r"^\s*\d+:\s+([0-9a-f]+)\s+(\S+)\s+(\S+)\s+\S+"
                              r"\s+\S+\s+(\d+)\s+(\S.*)?$", line)
            if symbol and table is not None:
                table.append((int(symbol.group(1), 16), int(symbol.group(2), 0),
                              symbol.group(3), int(symbol.group(4)),
                              (symbol.group(5) or "").split("@")[0]))
        symbols = tables.get(".symtab", tables.get(".dynsym", []))
        starts = collections.defaultdict(list)
        for value, size, kind, index, name in symbols:
            if kind not in ("SECTION", "FILE"):
                starts[index].append(value)
        for value, size, kind, index, name in symbols:
            if kind != "FUNC" or size == 0 or index not in sections:
                continue
            address, length = sections[index]
            following = [v for v in starts[index] if v > value]
            limit = min(following + [address + length])
            if value + size != limit:
                names.add(name)
    return names


def by_name(pairs):
    """Reports grouped by name. objdump writes the names of dynamic symbols
    with their version (`inflate@@ZLIB_1.2.0`), the tool without: names are
    matched up to the first `@`."""
    grouped = collections.OrderedDict()
    for name, report in pairs:
        grouped.setdefault(name.split("@")[0], []).append(report)
    return grouped


def without_debug_information(path, folder):
    """A copy of `path` without its debug information, which tells the ELF
    reader of calls that never return where objdump's text does not."""
    copy = os.path.join(folder, os.path.basename(path))
    subprocess.run(["objcopy", "--strip-debug", path, copy], check=True)
    return copy


def compare(tool, path, demangle, intel, sized):
    with tempfile.TemporaryDirectory() as folder:
        elf = subprocess.run([tool] + (["--demangle"] if demangle else [])
                             + [without_debug_information(path, folder)],
                             capture_output=True)
    dump = subprocess.run(["objdump", "-d", "-r"] + (["-C"] if demangle else [])
                          + (["-M", "intel"] if intel else []) + [path],
                          capture_output=True, check=True)
    text = subprocess.run([tool, "-"], input=dump.stdout, capture_output=True)
    if elf.returncode != 0 or text.returncode != 0:
        print("FAIL %s: status %d (ELF) and %d (objdump text)"
              % (path, elf.returncode, text.returncode))
        return False
    skipped = routines_with_indirect_jumps(dump.stdout.decode("latin-1"), intel)
    bounded = size_bounded_names(path)
    from_elf = by_name(split_reports(elf.stderr.decode("latin-1")))
    from_text = by_name(split_reports(text.stderr.decode("latin-1")))
    same = differ = unmatched = indirect = short = short_differ = 0
    shown = 0
    for name, reports in from_text.items():
        if name in skipped:
            indirect += len(reports)
            continue
        theirs = from_elf.get(name)
        if theirs is None or len(theirs) != len(reports):
            unmatched += len(reports)
            continue
        for ours, expected in zip(theirs, reports):
            if name in bounded:
                short += 1
                short_differ += ours != expected
                if not sized or ours == expected:
                    continue
                if shown < 3:
                    shown += 1
                    print("  differs: <%s> (ends by its size)" % name)
                continue
            if ours == expected:
                same += 1
                continue
            differ += 1
            if shown < 3:
                shown += 1
                print("  differs: <%s>" % name)
    failed = differ != 0 or (sized and short_differ != 0)
    print("%s %s: %d same, %d differ, %d with indirect jumps, %d not matched"
          " by name, %d end by their size elsewhere than at the next symbol"
          " (%d of them differ);"
          " %d routines from ELF, %d from objdump text"
          % ("DIFF" if failed else "same", path, same, differ, indirect,
             unmatched, short, short_differ, sum(map(len, from_elf.values())),
             sum(map(len, from_text.values()))))
    return not failed


def main(argv):
    demangle = len(argv) > 1 and argv[1] == "--demangle"
    if demangle:
        argv = argv[1:]
    intel = len(argv) > 1 and argv[1] == "--intel"
    if intel:
        argv = argv[1:]
    sized = len(argv) > 1 and argv[1] == "--sized"
    if sized:
        argv = argv[1:]
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    ok = True
    for path in argv[2:]:
        ok = compare(argv[1], path, demangle, intel, sized) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

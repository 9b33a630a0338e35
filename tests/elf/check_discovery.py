#!/usr/bin/env python3
"""Checks the routines that the ELF reader discovers in stripped programs.

Usage:
  check_discovery.py ground-truth ROUTINE_BOUNDS SOURCE COMPILER...
      Compiles SOURCE with each COMPILER under -O0, -O2 and -Os, with and
      without -fomit-frame-pointer, as a position-independent executable and
      as one that is not, strips each program and lists its routines with
      ROUTINE_BOUNDS. Of the functions of the unstripped symbol table (size
      above 0, in .text), at least 99% must be found with their exact start,
      and no routine found may start inside one of them.
  check_discovery.py fdes ROUTINE_BOUNDS FILE...
      Every FDE of each FILE whose code lies in a code section other than
      the PLT's must start a routine.

Prints one line per program; exit status 1 when a check fails.
"""

import os
import re
import subprocess
import sys
import tempfile

SECTION = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+"
                     r"\s+([0-9a-f]+)\s+\S+\s+(\S*)")
SYMBOL = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+(\S+)\s+FUNC\s+\S+\s+\S+\s+(\d+)\s")
FDE = re.compile(r"\bFDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)")
PLT = (".plt", ".plt.sec", ".plt.got")


def sections(path):
    """(index, name, address, size, flags) of each section of PATH."""
    text = subprocess.run(["readelf", "-W", "-S", path], capture_output=True,
                          check=True).stdout.decode("latin-1")
    found = []
    for line in text.splitlines():
        match = SECTION.match(line)
        if match:
            found.append((int(match.group(1)), match.group(2),
                          int(match.group(3), 16), int(match.group(4), 16),
                          match.group(5)))
    return found


def text_functions(path):
    """(start, size) of the sized functions of .text in PATH's .symtab."""
    text_index = [s[0] for s in sections(path) if s[1] == ".text"]
    listing = subprocess.run(["readelf", "-W", "-s", path],
                             capture_output=True, check=True)
    functions = set()
    table = None
    for line in listing.stdout.decode("latin-1").splitlines():
        if line.startswith("Symbol table"):
            table = line.split("'")[1]
            continue
        match = SYMBOL.match(line)
        if table == ".symtab" and match and int(match.group(3)) in text_index:
            size = int(match.group(2), 0)
            if size > 0:
                functions.add((int(match.group(1), 16), size))
    return sorted(functions)


def routine_starts(bounds_tool, path):
    listing = subprocess.run([bounds_tool, path], capture_output=True,
                             check=True)
    return sorted({int(line.split()[0], 16)
                   for line in listing.stdout.decode("latin-1").splitlines()})


def check_program(bounds_tool, program, label):
    stripped = program + ".stripped"
    subprocess.run(["strip", "-o", stripped, program], check=True)
    truth = text_functions(program)
    starts = routine_starts(bounds_tool, stripped)
    found = set(starts)
    exact = sum(1 for start, _ in truth if start in found)
    inside = [s for s in starts
              if any(start < s < start + size for start, size in truth)]
    share = 100.0 * exact / len(truth) if truth else 100.0
    ok = share >= 99.0 and not inside and truth
    print("%s %s: %d of %d functions found (%.1f%%), %d routines start inside"
          " a function; %d routines" % ("ok" if ok else "FAIL", label, exact,
                                         len(truth), share, len(inside),
                                         len(starts)))
    return bool(ok)


def ground_truth(bounds_tool, source, compilers):
    ok = True
    with tempfile.TemporaryDirectory() as work:
        for compiler in compilers:
            for level in ("-O0", "-O2", "-Os"):
                for frame in ([], ["-fomit-frame-pointer"]):
                    for pie in (["-fPIE", "-pie"], ["-fno-pie", "-no-pie"]):
                        flags = [level] + frame + pie
                        label = " ".join([os.path.basename(compiler)] + flags)
                        program = os.path.join(
                            work, re.sub(r"[^a-z0-9]+", "_", label))
                        subprocess.run([compiler] + flags + ["-o", program,
                                                             source],
                                       check=True)
                        ok = check_program(bounds_tool, program, label) and ok
    return ok


def fdes(bounds_tool, paths):
    ok = True
    for path in paths:
        code = [s for s in sections(path) if "X" in s[4] and s[1] not in PLT]
        # readelf's status counts its warnings too: its text is what counts.
        dump = subprocess.run(["readelf", "--debug-dump=frames", path],
                              capture_output=True)
        frames = [int(m.group(1), 16) for m in
                  FDE.finditer(dump.stdout.decode("latin-1"))]
        counted = [pc for pc in frames
                   if any(a <= pc < a + n for _, _, a, n, _ in code)]
        starts = set(routine_starts(bounds_tool, path))
        missing = [pc for pc in counted if pc not in starts]
        print("%s %s: %d of %d FDEs in code start a routine (%d FDEs in the"
              " PLT or outside code)" % ("ok" if not missing else "FAIL", path,
                                          len(counted) - len(missing),
                                          len(counted),
                                          len(frames) - len(counted)))
        for pc in missing[:3]:
            print("  no routine at %x" % pc)
        ok = ok and not missing
    return ok


def main(argv):
    if len(argv) >= 5 and argv[1] == "ground-truth":
        return 0 if ground_truth(argv[2], argv[3], argv[4:]) else 1
    if len(argv) >= 4 and argv[1] == "fdes":
        return 0 if fdes(argv[2], argv[3:]) else 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

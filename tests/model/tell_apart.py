#!/usr/bin/env python3
"""Finds a small listing on which two builds of the tool disagree.

Usage: tell_apart.py GOOD OTHER [N [FIRST_SEED]] [-- LISTING...]

Runs GOOD and OTHER (two executables, typically the tool and a mutant kept
by tests/mutate.sh) on the generated listings of seeds FIRST_SEED ..
FIRST_SEED+N-1 (default 2000 seeds from 1; BLOCKS in the environment sets
the listing size), or on the given files, until their standard error or
exit status differ. That input is then shrunk: lines are dropped and jumps
turned into plain instructions for as long as GOOD still completes normally
and OTHER still answers differently. A given file may also be objdump text
of one routine (cut out of `objdump -d` output, headings included); its
instructions are dropped, with their relocation lines. STRUCTURE_OPTIONS in
the environment holds options for both builds and the model (such as
--fragments). The shrunk listing is written to
standard output, GOOD's and OTHER's reports to standard error, together with
whether the Python model agrees with GOOD. Exit status 1 when no listing
tells the two apart.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# Options given to both builds before the file, such as --fragments.
OPTIONS = os.environ.get("STRUCTURE_OPTIONS", "").split()


def run(tool, text):
    """Runs `tool` on the listing `text`; returns (status, standard error)."""
    return run_command([tool] + OPTIONS, text)


def run_command(command, text):
    path = "/tmp/tell_apart.%d.lst" % os.getpid()
    with open(path, "w", newline="") as f:
        f.write(text)
    try:
        r = subprocess.run(command + [path], capture_output=True, timeout=20)
        return r.returncode, r.stderr
    except subprocess.TimeoutExpired:
        return 124, b""
    finally:
        os.unlink(path)


def run_model(text):
    """The Python model's (status, standard error) on the input `text`."""
    model = "objdump_model.py" if is_objdump(text) else "structure_model.py"
    options = [] if is_objdump(text) else OPTIONS
    return run_command([sys.executable, os.path.join(HERE, model)] + options,
                       text)


def differs(good, other, text):
    g = run(good, text)
    return g[0] == 0 and g != run(other, text)


INSTRUCTION = re.compile(r"^ *[0-9a-fA-F]+:\t")


def is_objdump(text):
    before_marker = text.split("\n_", 1)[0]
    return re.search(r":\s+file format ", before_marker) is not None


def body_of(text):
    """Splits a listing into its lines up to the marker and the body lines;
    objdump text into the lines before its first instruction and the
    instructions, each with the relocation lines that follow it."""
    lines = text.replace("\r\n", "\n").split("\n")
    if is_objdump(text):
        first = next(i for i, line in enumerate(lines) if INSTRUCTION.match(line))
        body = []
        for line in lines[first:]:
            if INSTRUCTION.match(line) or not body:
                body.append(line)
            elif line.strip():
                body[-1] += "\n" + line
        return lines[:first], body
    for i, line in enumerate(lines):
        if line.startswith("_"):
            body = []
            for b in lines[i + 1:]:
                if b.strip() == "":
                    break
                body.append(b)
            return lines[:i + 1], body
    return lines, []


def join(head, body):
    kept = head if head and is_objdump("\n".join(head)) else head[-1:]
    return "\n".join(kept + body) + "\n"


def plain(line):
    """The line with its mnemonic and operand replaced by a plain `nop`."""
    return line[:12] + "nop" if len(line) > 12 else line


def shrink(good, other, head, body):
    """Drops lines, longest runs first, while the two builds still differ."""
    changed = True
    while changed:
        changed = False
        size = max(1, len(body) // 2)
        while size >= 1:
            i = 0
            while i < len(body):
                trial = body[:i] + body[i + size:]
                if trial and differs(good, other, join(head, trial)):
                    body = trial
                    changed = True
                else:
                    i += size
            size //= 2
        for i, line in enumerate(body):
            if is_objdump(join(head, body)):
                break
            if line[12:13] == "j" and plain(line) != line:
                trial = body[:i] + [plain(line)] + body[i + 1:]
                if differs(good, other, join(head, trial)):
                    body = trial
                    changed = True
    return body


def candidates(args):
    if "--" in args:
        for path in args[args.index("--") + 1:]:
            with open(path, newline="") as f:
                yield path, f.read()
        return
    count = int(args[0]) if args else 2000
    first = int(args[1]) if len(args) > 1 else 1
    blocks = os.environ.get("BLOCKS")
    for seed in range(first, first + count):
        cmd = [sys.executable, os.path.join(HERE, "random_listing.py"),
               str(seed)] + ([blocks] if blocks else [])
        yield "seed %d" % seed, subprocess.run(
            cmd, capture_output=True, text=True).stdout


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    good, other = argv[1], argv[2]
    for name, text in candidates(argv[3:]):
        if not differs(good, other, text):
            continue
        head, body = body_of(text)
        body = shrink(good, other, head, body)
        text = join(head, body)
        sys.stdout.write(text)
        model = run_model(text)
        g, o = run(good, text), run(other, text)
        sys.stderr.write("found from %s\n--- good (status %d)\n" % (name, g[0]))
        sys.stderr.write(g[1].decode())
        sys.stderr.write("--- other (status %d)\n" % o[0])
        sys.stderr.write(o[1].decode())
        sys.stderr.write("--- the model %s the good build\n" %
                         ("agrees with" if model == g else "DISAGREES with"))
        return 0
    sys.stderr.write("no listing tells the two builds apart\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Executable model of `structure` on objdump text, written independently of
the C++ reader.

Reads the text of `objdump -d` (any syntax, with or without raw bytes or
relocations), builds the control-flow graph of every routine and writes, per
routine, the line "<NAME>:" and the three reports of the analysis model
(structure_model.py) to standard error, as the tool does.

Usage: objdump_model.py [--fragments] FILE [NAME...]
With NAMEs, only the routines of those names are reported; --fragments
reports each routine as `structure --fragments` does.
Exit status: the highest of the routines' statuses (0 reported, 3 stuck);
1 with a message when the file holds no routines.
"""

import re
import sys

import structure_model as model

PREFIXES = {
    "bnd", "notrack", "rep", "repz", "repe", "repnz", "repne", "lock",
    "data16", "data32", "addr16", "addr32", "cs", "ds", "es", "fs", "gs",
    "ss", "xacquire", "xrelease",
}
JUMPS = {"jmp", "jmpq", "jmpl", "jmpw"}
CONDITIONAL_JUMPS = set(
    "jo jno jb jc jnae jae jnb jnc je jz jne jnz jbe jna ja jnbe js jns jp "
    "jpe jnp jpo jl jnge jge jnl jle jng jg jnle jcxz jecxz jrcxz loop loope "
    "loopz loopne loopnz".split())
EXITS = set("ret retq retl retw retf lret lretq iret iretd iretq hlt ud2".split())
CALLS = {"call", "callq", "calll", "callw"}
NORETURN = set(
    "abort exit _exit _Exit quick_exit __stack_chk_fail __assert_fail "
    "__assert_perror_fail __assert __chk_fail __fortify_fail __libc_fatal err "
    "errx verr verrx longjmp _longjmp siglongjmp __longjmp_chk pthread_exit "
    "__cxa_throw __cxa_rethrow __cxa_bad_cast __cxa_bad_typeid "
    "__cxa_throw_bad_array_new_length __cxa_call_unexpected _Unwind_Resume "
    "_ZSt9terminatev".split()) | {"std::terminate()"}

FORMAT_LINE = re.compile(r":  *file format ")
HEADING = re.compile(r"^[0-9a-fA-F]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^ *([0-9a-fA-F]+):\t(.*)$")
RELOCATION = re.compile(r"^[ \t]+[0-9a-fA-F]+: R_[^ \t]*[ \t]+(.*)$")
BYTES = re.compile(r"^ *([0-9a-fA-F]{2}( +[0-9a-fA-F]{2})*)? *$")
INLINE_RELOCATION = re.compile(r"\t[0-9a-fA-F]+: R_[^ \t]*[ \t]+(.*)$")
DIRECT = re.compile(r"^([0-9a-fA-F]+)( +<.*>)?$")
OFFSET = re.compile(r"[+-]0x[0-9a-fA-F]+$")


def is_objdump(lines):
    for line in lines:
        if line.startswith("_"):
            return False
        if FORMAT_LINE.search(line):
            return True
    return False


def noreturn(name):
    name = name.split("@", 1)[0]
    return (name in NORETURN or name.startswith("std::__throw_")
            or re.match(r"^_ZSt[0-9]+__throw_", name) is not None)


class Instruction:
    def __init__(self, address, text):
        self.address = address
        self.relocations = []
        # Wrapped output (-w) writes an instruction's relocation on its line.
        inline = INLINE_RELOCATION.search(text)
        if inline:
            self.relocations.append(inline.group(1).strip())
            text = text[:inline.start()]
        self.text = text


def split_instruction(text):
    """The mnemonic and the operands of an instruction's text."""
    words = list(re.finditer(r"[^ ]+", text))
    while len(words) > 1 and words[0].group(0) in PREFIXES:
        words.pop(0)
    if not words:
        return "", ""
    word = words[0]
    return word.group(0).split(",", 1)[0], text[word.end():].strip(" ")


def classify(instruction):
    """Kind ('ord', 'jmp', 'jcc', 'exit') and the direct target or None."""
    mnemonic, operands = split_instruction(instruction.text)
    if mnemonic in JUMPS or mnemonic in CONDITIONAL_JUMPS:
        kind = "jmp" if mnemonic in JUMPS else "jcc"
        direct = DIRECT.match(operands)
        if direct and not instruction.relocations:
            return kind, int(direct.group(1), 16)
        return kind, None
    if mnemonic in EXITS:
        return "exit", None
    if mnemonic in CALLS:
        name = None
        if instruction.relocations:
            name = OFFSET.sub("", instruction.relocations[0])
        else:
            direct = DIRECT.match(operands)
            if direct and direct.group(2):
                inner = direct.group(2).strip()[1:-1]
                if not re.search(r"[+-]0x[0-9a-fA-F]+$", inner):
                    name = inner
        if name is not None and noreturn(name):
            return "exit", None
    return "ord", None


def routines(lines):
    """(name, [Instruction]) for every routine with instructions."""
    name = None
    code = []
    for line in lines:
        heading = HEADING.match(line)
        if heading or line.startswith("Disassembly of section"):
            if name is not None and code:
                yield name, code
            name = None
            code = []
            if heading:
                first = line.find("<")
                last = line.rfind(">")
                name = line[first + 1:last]
            continue
        if name is None:
            continue
        instruction = INSTRUCTION.match(line)
        if instruction:
            address = int(instruction.group(1), 16)
            rest = instruction.group(2)
            tab = rest.find("\t")
            if tab >= 0 and BYTES.match(rest[:tab]):
                code.append(Instruction(address, rest[tab + 1:]))
            elif BYTES.match(rest):
                pass  # more bytes of the previous instruction
            else:
                code.append(Instruction(address, rest))
            continue
        relocation = RELOCATION.match(line)
        if relocation and code:
            code[-1].relocations.append(relocation.group(1).strip())
    if name is not None and code:
        yield name, code


def entered(addresses, target):
    """Index of the instruction a jump to `target` enters, or None."""
    import bisect
    i = bisect.bisect_left(addresses, target)
    if i < len(addresses) and addresses[i] == target:
        return i
    if 0 < i < len(addresses):
        return i - 1
    return None


def build_cfg(code):
    addresses = [i.address for i in code]
    kinds = [classify(i) for i in code]
    leader = [False] * len(code)
    leader[0] = True
    targets = {}
    for i, (kind, target) in enumerate(kinds):
        if kind != "ord" and i + 1 < len(code):
            leader[i + 1] = True
        if kind in ("jmp", "jcc") and target is not None:
            t = entered(addresses, target)
            if t is not None:
                leader[t] = True
                targets[i] = t
    cfg = model.Cfg()
    block_of = []
    lasts = []
    for i in range(len(code)):
        if leader[i]:
            cfg.add_block("B%d" % (len(lasts) + 1))
            lasts.append(i)
        lasts[-1] = i
        block_of.append(len(lasts) + 1)
    cfg.add_edge(0, 2)
    for b, last in enumerate(lasts):
        kind, _ = kinds[last]
        if kind == "exit" or (kind in ("jmp", "jcc") and last not in targets):
            cfg.add_edge(b + 2, 1)
        elif kind in ("jmp", "jcc"):
            cfg.add_edge(b + 2, block_of[targets[last]])
    for b, last in enumerate(lasts):
        kind, _ = kinds[last]
        if kind in ("jmp", "exit"):
            continue
        cfg.add_edge(b + 2, b + 3 if b + 1 < len(lasts) else 1)
    return cfg


def main(argv):
    fragments_mode = len(argv) > 1 and argv[1] == "--fragments"
    if fragments_mode:
        argv = argv[1:]
    with open(argv[1], "rb") as f:
        data = f.read().decode("latin-1")
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    if not is_objdump(lines):
        sys.stderr.write("not objdump text\n")
        return 2
    wanted = set(argv[2:])
    status = 0
    found = False
    for name, code in routines(lines):
        found = True
        if wanted and name not in wanted:
            continue
        sys.stderr.write("<%s>:\n" % name)
        try:
            sys.stderr.write(model.Analysis(build_cfg(code), fragments_mode).run())
        except model.Stuck:
            sys.stderr.write(model.STUCK_MESSAGE)
            status = max(status, 3)
    if not found:
        sys.stderr.write("structure: no routines in '%s'\n" % argv[1])
        return 1
    return status


if __name__ == "__main__":
    sys.setrecursionlimit(100000)
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Writes a random, valid assembly listing of one routine to standard output.

Usage: random_listing.py SEED [BLOCKS]

The same SEED always gives the same listing.  BLOCKS is a rough size (the
number of statements to generate); without it the size is drawn from SEED.
Listings mix structured code (if/else, loops, self loops, switch-like jump
chains, early exits, endless loops) with irregular gotos, jumps to the next
line, self jumps and unreachable code after jmp, or are plain random jump
soup, so that every path of the analysis gets exercised.  Around the body
there are sometimes preamble lines, CRLF line ends or text after the empty
line that ends the body.
"""

import random
import sys

CONDITIONAL = ["jb", "jbe", "jae", "ja", "je", "jne", "jl", "jge", "jle",
               "jg", "js", "jns"]
ORDINARY = [
    ("mov", ["eax,1", "ecx,dword ptr [ebp-8]", "al,3", "edx,eax"]),
    ("add", ["eax,ecx", "esp,8", "ecx,1"]),
    ("sub", ["esp,10h", "eax,edx"]),
    ("cmp", ["eax,1", "ecx,5", "dword ptr [ebp-4],0"]),
    ("test", ["eax,eax", "cl,1"]),
    ("call", ["00402000", "dword ptr [eax+4]"]),
    ("push", ["ebp", "esi"]),
    ("pop", ["ebp", "esi"]),
    ("inc", ["ecx", "eax"]),
    ("dec", ["ecx"]),
    ("xor", ["eax,eax"]),
    ("lea", ["eax,[ebp-0Ch]"]),
    ("ret", [""]),
    ("nop", [""]),
]
# Forms that look like jumps but are ordinary instructions for the reader.
LOOKALIKES = ["jz", "jnz", "jo", "loop", "JMP", "Jne"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.items = []      # ("op", text) | ("jump", mnemonic, label) | ("label", name)
        self.labels = 0
        self.loops = []      # (top label, end label) of enclosing loops
        self.exit_label = None

    def label(self):
        self.labels += 1
        return "L%d" % self.labels

    def place(self, name):
        self.items.append(("label", name))

    def op(self):
        r = self.rng
        if r.random() < 0.03:
            self.items.append(("op", r.choice(LOOKALIKES), "00401000"))
            return
        mnemonic, operands = r.choice(ORDINARY)
        self.items.append(("op", mnemonic, r.choice(operands)))

    def jcc(self, target):
        self.items.append(("jump", self.rng.choice(CONDITIONAL), target))

    def jmp(self, target):
        self.items.append(("jump", "jmp", target))

    def ops(self, low=1, high=2):
        for _ in range(self.rng.randint(low, high)):
            self.op()

    def statements(self, budget, depth=0):
        while budget > 0:
            cost = self.rng.randint(1, max(1, min(budget, 6)))
            self.statement(cost, depth)
            budget -= cost

    def statement(self, budget, depth):
        r = self.rng
        kinds = ["ops", "if", "ifelse", "while", "dowhile", "self", "switch",
                 "break", "continue", "return", "next", "endless", "goto",
                 "dead"]
        weights = [4, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 0.3, 1, 0.5]
        if depth > 4 or budget <= 1:
            weights = [6, 2, 1, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 0.5]
        kind = r.choices(kinds, weights)[0]
        inner = max(0, budget - 1)
        if kind == "ops":
            self.ops()
        elif kind == "if":
            end = self.label()
            self.op()
            self.jcc(end)
            self.statements(max(1, inner), depth + 1)
            self.place(end)
        elif kind == "ifelse":
            other, end = self.label(), self.label()
            self.op()
            self.jcc(other)
            self.statements(max(1, inner // 2), depth + 1)
            self.jmp(end)
            if r.random() < 0.15:
                self.ops(1, 1)  # unreachable
            self.place(other)
            self.statements(max(1, inner - inner // 2), depth + 1)
            self.place(end)
        elif kind == "while":
            top, end = self.label(), self.label()
            self.place(top)
            self.op()
            self.jcc(end)
            self.loops.append((top, end))
            self.statements(max(1, inner), depth + 1)
            self.loops.pop()
            self.jmp(top)
            self.place(end)
        elif kind == "dowhile":
            top, end = self.label(), self.label()
            self.place(top)
            self.loops.append((top, end))
            self.statements(max(1, inner), depth + 1)
            self.loops.pop()
            self.op()
            self.jcc(top)
            self.place(end)
        elif kind == "self":
            top = self.label()
            self.place(top)
            if r.random() < 0.5:
                self.op()
            if r.random() < 0.8:
                self.jcc(top)
            else:
                self.jmp(top)
        elif kind == "switch":
            end = self.label()
            cases = [self.label() for _ in range(r.randint(2, 4))]
            for c in cases:
                self.op()
                self.jcc(c)
            self.jmp(end if r.random() < 0.7 else cases[0])
            for c in cases:
                self.place(c)
                self.statements(1, depth + 1)
                if r.random() < 0.8:
                    self.jmp(end)
            self.place(end)
        elif kind in ("break", "continue"):
            if self.loops:
                top, end = r.choice(self.loops)
                self.op()
                self.jcc(end if kind == "break" else top)
            else:
                self.ops()
        elif kind == "return":
            self.op()
            if r.random() < 0.5:
                self.jcc(self.exit_label)
            else:
                self.jmp(self.exit_label)
        elif kind == "next":
            nxt = self.label()
            self.op()
            if r.random() < 0.7:
                self.jcc(nxt)
            else:
                self.jmp(nxt)
            self.place(nxt)
        elif kind == "endless":
            top = self.label()
            self.place(top)
            self.statements(max(1, inner), depth + 1)
            self.jmp(top)
        elif kind == "goto":
            self.op()
            self.items.append(("jump", r.choice(CONDITIONAL + ["jmp"]), None))
        elif kind == "dead":
            self.jmp(self.exit_label)
            self.ops(1, 2)


def layout(items, rng):
    """Turns items into (mnemonic, operand, target line or None) lines."""
    lines = []
    pending = []
    label_line = {}
    for it in items:
        if it[0] == "label":
            pending.append(it[1])
            continue
        for name in pending:
            label_line[name] = len(lines)
        pending = []
        lines.append(list(it))
    for name in pending:
        label_line[name] = len(lines)
    if pending or not lines:
        lines.append(["op", "ret", ""])
    out = []
    for it in lines:
        if it[0] == "op":
            out.append([it[1], it[2], None])
        else:
            target = it[2]
            if target is None:
                index = rng.randrange(len(lines))
            else:
                index = label_line[target]
            out.append([it[1], None, index])
    return out


def structured(rng, budget, noise):
    g = Gen(rng)
    g.exit_label = g.label()
    if rng.random() < 0.5:
        g.ops(1, 2)
    g.statements(budget)
    g.place(g.exit_label)
    g.op()
    lines = layout(g.items, rng)
    for _ in range(noise):
        i = rng.randrange(len(lines))
        roll = rng.random()
        if roll < 0.5 and lines[i][2] is not None:
            lines[i][2] = rng.randrange(len(lines))      # redirect a jump
        elif roll < 0.8:
            mnemonic = rng.choice(CONDITIONAL + ["jmp"])
            lines.insert(i, [mnemonic, None, None])      # fresh goto
            for line in lines:
                if line[2] is not None and line[2] >= i:
                    line[2] += 1
            lines[i][2] = rng.randrange(len(lines))
        else:
            lines[i] = [rng.choice(CONDITIONAL), None, i]  # self jump
    return lines


def soup(rng, count):
    lines = []
    for i in range(count):
        roll = rng.random()
        if roll < 0.3:
            lines.append([rng.choice(CONDITIONAL), None, rng.randrange(count)])
        elif roll < 0.42:
            lines.append(["jmp", None, rng.randrange(count)])
        elif roll < 0.47:
            lines.append([rng.choice(CONDITIONAL), None, min(i + 1, count - 1)])
        else:
            mnemonic, operands = rng.choice(ORDINARY)
            lines.append([mnemonic, rng.choice(operands), None])
    return lines


PREAMBLE = [
    "; listing of one routine",
    "PUBLIC\t_f",
    "",
    "  00401000: jmp         00409999",
    "\t_TEXT\tSEGMENT",
]
TRAILER = [
    "_g:",
    "  00409000: jmp         00409999",
    "",
    "  00409004: ret",
]


def render(lines, rng):
    """Lays the lines out at fixed columns, with some harmless variation
    around the body: preamble lines, marker text, CRLF line ends and text
    after the empty line that ends the body."""
    address = rng.choice([0x00401000, 0x00411A30, 0x10001000])
    addresses = []
    for _ in lines:
        addresses.append("%08X" % address)
        address += rng.randint(1, 7)
    out = rng.sample(PREAMBLE, rng.randint(0, 2)) if rng.random() < 0.3 else []
    out.append("_f:" if rng.random() < 0.9 else "_f PROC NEAR")
    for (mnemonic, operand, target), addr in zip(lines, addresses):
        if target is not None:
            operand = addresses[target]
        text = "  %s: %s" % (addr, mnemonic)
        if operand:
            text = "  %s: %-12s%s" % (addr, mnemonic, operand)
        out.append(text)
    roll = rng.random()
    if roll < 0.4:
        out.append("")
    elif roll < 0.5:
        out.append("")
        out.extend(TRAILER[:rng.randint(1, len(TRAILER))])
    end = "\r\n" if rng.random() < 0.1 else "\n"
    return end.join(out) + end


def listing(seed, size=None):
    """The listing text for SEED; SIZE as BLOCKS on the command line."""
    rng = random.Random(seed)
    if size is None:
        size = rng.choice([1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25])
    mode = rng.random()
    if mode < 0.45:
        lines = structured(rng, size, 0)
    elif mode < 0.8:
        lines = structured(rng, size, rng.randint(1, 3))
    else:
        lines = soup(rng, max(2, min(60, size * 2 + rng.randint(0, 4))))
    return render(lines, rng)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: random_listing.py SEED [BLOCKS]\n")
        return 2
    size = int(argv[2]) if len(argv) > 2 else None
    sys.stdout.buffer.write(listing(int(argv[1]), size).encode("latin-1"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

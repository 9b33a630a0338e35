#!/usr/bin/env python3
"""Executable model of `structure`, written independently of the C++ sources.

Reads one assembly listing, builds the control-flow graph, runs the structural
analysis and writes the three reports to standard error exactly as the tool
does.  Used by compare.sh to check the tool on generated listings.

Usage: structure_model.py LISTING
Exit status: 0 after the reports; 3 when the reduction cannot progress (the
internal-error line is written instead of the reports); 1 with "REFUSED" on
standard error for input the reader does not accept.

With STRUCTURE_MODEL_COVERAGE=FILE set, the names of the analysis paths the
run took (patterns, loop preparation steps, fall-back passes, ...) are
appended to FILE, one a line, to see what a set of listings exercises.

Region nodes are numbered in creation order (leaves in block-list order, then
regions in collapse order) and every node set is walked in that order.  Block
sets are walked in ascending block id.
"""

import os
import sys

BRANCH, FALLTHROUGH = 0, 1
TREE_EDGE, FORWARD_EDGE, BACK_EDGE, CROSS_EDGE = 0, 1, 2, 3
NO_REGION, BLOCK, IF_THEN, IF_THEN_ELSE, CASE, SELF_LOOP, NATURAL_LOOP, CHANGED = range(8)

JUMP_RELATIONS = {
    "jb": "<", "jbe": "<=", "jae": ">=", "ja": ">", "je": "==", "jne": "!=",
    "jl": "<", "jge": ">=", "jle": "<=", "jg": ">", "js": ">", "jns": "<",
    "jmp": "",
}

KIND_TEXT = {
    BLOCK: "Block      ",
    IF_THEN: "IfThen     ",
    IF_THEN_ELSE: "IfThenElse ",
    CASE: "Case       ",
    SELF_LOOP: "SelfLoop   ",
    NATURAL_LOOP: "NaturalLoop",
}

STUCK_MESSAGE = ("structure: internal error: reduction cannot progress "
                 "(change != false, StructuralAnalysis.cpp:322)\n")


_COVERAGE = os.environ.get("STRUCTURE_MODEL_COVERAGE")
_hits = set()


def hit(name):
    """Notes that a path of the analysis was taken (for STRUCTURE_MODEL_COVERAGE)."""
    if _COVERAGE:
        _hits.add(name)


class Refused(Exception):
    """The listing is outside the form the reader accepts."""


class Stuck(Exception):
    """A reduction pass changed nothing."""


# ---------------------------------------------------------------------------
# Control-flow graph: blocks are indexed by id (the block list position).

class Cfg:
    def __init__(self):
        self.labels = []
        self.succs = []
        self.preds = []
        self.add_block("entry")
        self.add_block("exit")

    def add_block(self, label):
        self.labels.append(label)
        self.succs.append([])
        self.preds.append([])
        return len(self.labels) - 1

    def add_edge(self, head, tail):
        self.succs[head].append(tail)
        self.preds[tail].append(head)


def split_line(line):
    if len(line) < 13:
        raise Refused()
    colon = line.find(":")
    if colon < 2 or colon >= 12:
        raise Refused()
    address = line[2:colon]
    rest = line[12:]
    space = rest.find(" ")
    mnemonic = rest if space < 0 else rest[:space]
    operand = line[24:]
    return address, mnemonic, operand


def read_listing(data):
    text = data.decode("latin-1")
    raw = text.split("\n")
    if raw and raw[-1] == "":
        raw.pop()  # the line feed after the last line
    lines = [l[:-1] if l.endswith("\r") else l for l in raw]
    for l in lines:
        if len(l) > 255:
            raise Refused()
    i = 0
    while i < len(lines) and not lines[i].startswith("_"):
        i += 1
    if i == len(lines):
        raise Refused()
    body = []
    for l in lines[i + 1:]:
        if l == "":
            break
        body.append(split_line(l))
    if not body:
        raise Refused()
    addresses = [b[0] for b in body]
    if len(set(addresses)) != len(addresses):
        raise Refused()
    known = set(addresses)
    for address, mnemonic, operand in body:
        if mnemonic in JUMP_RELATIONS and operand not in known:
            raise Refused()

    cfg = Cfg()
    leaders = set()
    edge_addresses = set()
    pending = []
    leader_pending = True
    open_conditional = ""
    for address, mnemonic, operand in body:
        if leader_pending:
            leader_pending = False
            leaders.add(address)
            if open_conditional:
                edge_addresses.add(address)
                open_conditional = ""
        if mnemonic in JUMP_RELATIONS:
            edge_addresses.add(address)
            edge_addresses.add(operand)
            leaders.add(operand)
            pending.append((address, operand, BRANCH))
            leader_pending = True
            if JUMP_RELATIONS[mnemonic]:
                open_conditional = address

    block_count = 0
    after_unconditional = False
    previous_address = ""
    template_label = ""
    block_of_address = {}
    block_by_label = {}
    for address, mnemonic, operand in body:
        if address in leaders:
            if not after_unconditional and previous_address:
                pending.append((previous_address, address, FALLTHROUGH))
                block_of_address.setdefault(previous_address, template_label)
            block_count += 1
            template_label = "B%d" % block_count
            h = cfg.add_block(template_label)
            block_by_label[template_label] = h
            block_of_address.setdefault(address, template_label)
        elif address in edge_addresses:
            block_of_address.setdefault(address, "B%d" % block_count)
        after_unconditional = (mnemonic in JUMP_RELATIONS
                               and JUMP_RELATIONS[mnemonic] == "")
        previous_address = address

    cfg.add_edge(0, block_by_label["B1"])
    cfg.add_edge(block_by_label["B%d" % block_count], 1)
    for src, dst, _kind in pending:
        cfg.add_edge(block_by_label[block_of_address[src]],
                     block_by_label[block_of_address[dst]])
    return cfg


# ---------------------------------------------------------------------------
# Region graph.

class Node:
    __slots__ = ("num", "is_region", "block", "preds", "succs", "entry",
                 "parent", "children", "first_block", "follow_block",
                 "blocks", "region_type", "has_loop_follow", "is_latch",
                 "loop_follow", "kept_succs")

    def __init__(self, num):
        self.num = num
        self.is_region = False
        self.block = None
        self.preds = set()
        self.succs = set()
        self.entry = None
        self.parent = None
        self.children = []
        self.first_block = None
        self.follow_block = None
        self.blocks = set()
        self.region_type = 0
        self.has_loop_follow = False
        self.is_latch = False
        self.loop_follow = None
        self.kept_succs = set()


def ordered(numbers):
    return sorted(numbers)


class Analysis:
    def __init__(self, cfg, fragments_mode=False):
        self.cfg = cfg
        self.fragments_mode = fragments_mode
        self.built = False
        self.pending = set()
        self.cut_off = []
        self.fragments = []
        self.created_follow_edge = set()
        self.node = []          # creation number -> Node
        self.nodes = set()      # live nodes (creation numbers)
        self.unstructured_branches = []
        self.block_nodes = {}
        self.unreachable_nodes = set()
        self.edge_class = {}
        self.out = []

    # -- helpers ----------------------------------------------------------

    def new_node(self):
        n = Node(len(self.node))
        self.node.append(n)
        return n

    def cls(self, a, b):
        return self.edge_class.get((a, b), TREE_EDGE)

    def build_nodes(self):
        for b in range(len(self.cfg.labels)):
            n = self.new_node()
            n.block = b
            n.blocks.add(b)
            self.nodes.add(n.num)
            self.block_nodes[b] = n.num
        for b in range(len(self.cfg.labels)):
            n = self.node[self.block_nodes[b]]
            for p in self.cfg.preds[b]:
                n.preds.add(self.block_nodes[p])
            for s in self.cfg.succs[b]:
                n.succs.add(self.block_nodes[s])
        self.prune_unreachable(self.block_nodes[0])
        self.built = True

    def prune_unreachable(self, entry):
        keep = self.fragments_mode and self.built
        if keep:
            for q in ordered(self.nodes):
                if not self.has_path(entry, q, None):
                    self.node[q].kept_succs = set(self.node[q].succs)
        for q in ordered(self.nodes):
            if q not in self.nodes:
                continue
            if not self.has_path(entry, q, None):
                hit("pruned")
                qn = self.node[q]
                for p in list(qn.preds):
                    self.node[p].succs.discard(q)
                for s in list(qn.succs):
                    self.node[s].preds.discard(q)
                self.unreachable_nodes.add(q)
                self.nodes.discard(q)
                if keep:
                    self.pending.add(q)

    def has_path(self, frm, to, avoid):
        if frm is None:
            return False
        if frm == avoid or to == avoid:
            return False
        if frm == to:
            return True
        live = self.nodes
        seen = {frm}
        stack = [frm]
        while stack:
            x = stack.pop()
            for s in self.node[x].succs:
                if s in live and s != avoid and s not in seen:
                    if s == to:
                        return True
                    seen.add(s)
                    stack.append(s)
        return False

    def reaches_avoiding_edge(self, frm, to, cut_from):
        if frm == to:
            return True
        live = self.nodes
        seen = {frm}
        stack = [frm]
        while stack:
            x = stack.pop()
            for s in self.node[x].succs:
                if s in live and s not in seen:
                    if s == to and x == cut_from:
                        continue
                    if s == to:
                        return True
                    seen.add(s)
                    stack.append(s)
        return False

    def collect_blocks(self, num, into):
        stack = [num]
        while stack:
            n = self.node[stack.pop()]
            if n.is_region:
                stack.extend(n.children)
            else:
                into.add(n.block)

    def first_block_of(self, num):
        n = self.node[num]
        while n.is_region:
            n = self.node[n.entry]
        return n.block

    def give_up_edge(self, frm, to, record_on_target, record_globally):
        # record_on_target only fills the target's cut_edges_in, which no
        # report reads, so the model keeps no such list.
        source_blocks = set()
        target_blocks = set()
        self.collect_blocks(frm, source_blocks)
        self.collect_blocks(to, target_blocks)
        for b in sorted(source_blocks):
            for s in self.cfg.succs[b]:
                if s in target_blocks and record_globally:
                    self.unstructured_branches.append((b, s))
        self.node[frm].succs.discard(to)
        self.node[to].preds.discard(frm)
        self.node[frm].kept_succs.discard(to)
        if self.cls(frm, to) == BACK_EDGE:
            hit("give_up of back edge clears follow")
            self.node[to].has_loop_follow = False
            self.node[to].loop_follow = None

    # -- numbering --------------------------------------------------------

    def number_nodes(self, start):
        self.dfs_visited = set()
        self.preorder = {}
        self.postorder = {}
        self.postorder_node = {}
        self.preorder_count = 0
        self.postorder_count = 0

        def enter(n):
            self.dfs_visited.add(n)
            self.preorder_count += 1
            self.preorder[n] = self.preorder_count
            # node, its successors in order, next index, child being numbered
            return [n, ordered(self.node[n].succs), 0, None]

        stack = [enter(start)]
        while stack:
            frame = stack[-1]
            n, succs = frame[0], frame[1]
            if frame[3] is not None:
                # The tree edge is classified once the child is finished.
                self.edge_class[(n, frame[3])] = TREE_EDGE
                frame[3] = None
            if frame[2] < len(succs):
                s = succs[frame[2]]
                frame[2] += 1
                if s not in self.dfs_visited:
                    frame[3] = s
                    stack.append(enter(s))
                elif self.preorder[n] < self.preorder[s]:
                    self.edge_class[(n, s)] = FORWARD_EDGE
                elif self.postorder.get(s, 0) == 0 or self.preorder[n] == self.preorder[s]:
                    self.edge_class[(n, s)] = BACK_EDGE
                else:
                    self.edge_class[(n, s)] = CROSS_EDGE
                continue
            stack.pop()
            self.postorder_count += 1
            self.postorder_node[self.postorder_count] = n
            self.postorder[n] = self.postorder_count

    # -- collapse ---------------------------------------------------------

    def collapse(self, region_type, members, entry, follow):
        rn = r = self.new_node()
        self.nodes.add(r.num)
        for m in ordered(members):
            mn = self.node[m]
            for s in ordered(mn.succs):
                if s in members:
                    continue
                rn.succs.add(s)
                sn = self.node[s]
                sn.preds.add(r.num)
                sn.preds.discard(m)
            for p in ordered(mn.preds):
                if p in members:
                    continue
                rn.preds.add(p)
                pn = self.node[p]
                pn.succs.add(r.num)
                pn.succs.discard(m)
            self.nodes.discard(m)
        for m in ordered(members):
            rn.children.append(m)
            self.node[m].parent = r.num
        rn.is_region = True
        rn.entry = entry
        rn.first_block = self.first_block_of(entry)
        rn.block = self.cfg.add_block(self.cfg.labels[self.node[entry].block])
        rn.follow_block = self.first_block_of(follow) if follow is not None else None
        for m in ordered(members):
            self.collect_blocks(m, rn.blocks)
        rn.region_type = region_type
        return r.num

    # -- acyclic recognition ----------------------------------------------

    def recognize_acyclic(self, node, entry):
        """Returns (result, members, region_entry, follow)."""
        N = self.node
        members = set()
        first = last = node

        pos = node
        one_pred = True
        one_succ = len(N[pos].succs) == 1
        while one_pred and one_succ:
            last = pos
            if pos in members:
                return NO_REGION, members, None, None
            members.add(pos)
            pos = next(iter(N[pos].succs))
            one_pred = len(N[pos].preds) == 1
            one_succ = len(N[pos].succs) == 1
        if one_pred:
            if pos in members:
                return NO_REGION, members, None, None
            members.add(pos)
            last = pos

        pos = node
        one_pred = len(N[pos].preds) == 1
        one_succ = True
        while one_pred and one_succ:
            first = pos
            if pos in members and pos != node:
                return NO_REGION, members, None, None
            members.add(pos)
            pos = next(iter(N[pos].preds))
            one_pred = len(N[pos].preds) == 1
            one_succ = len(N[pos].succs) == 1
        if one_succ:
            if pos in members and pos != node:
                return NO_REGION, members, None, None
            first = pos
            members.add(pos)

        if last in N[first].preds:
            if len(members) == 2:
                hit("chain closes on two")
                return NO_REGION, members, None, None
            hit("chain closing drops first")
            members.discard(first)

        if len(members) >= 2:
            hit("chain region")
            if pos in members:
                region_entry = pos
            else:
                hit("chain entry from successor")
                region_entry = None
                for s in ordered(N[pos].succs):
                    if s in members:
                        region_entry = s
            return BLOCK, members, region_entry, last

        nsuccs = len(N[node].succs)
        if nsuccs == 2:
            return self.two_way(node, entry)
        if nsuccs > 2:
            return self.multi_way(node, entry)
        return NO_REGION, members, node, None

    def give_up_extra_entries(self, head, arm, exempt_back_edges, entry):
        changed = False
        for v in ordered(self.node[arm].preds):
            if v == head:
                continue
            if self.reaches_avoiding_edge(entry, arm, v) and (
                    not exempt_back_edges or self.cls(v, arm) != BACK_EDGE):
                self.give_up_edge(v, arm, True, True)
                changed = True
        return changed

    def two_way(self, head, entry):
        N = self.node
        s1, s2 = ordered(N[head].succs)
        none = (NO_REGION, set(), head, None)
        if s1 == head or s2 == head:
            hit("two-way self successor")
            return none
        if self.cls(head, s1) == BACK_EDGE or self.cls(head, s2) == BACK_EDGE:
            hit("two-way back edge out")
            return none
        a, b = N[s1], N[s2]
        a_ns, b_ns = len(a.succs), len(b.succs)
        a_np, b_np = len(a.preds), len(b.preds)
        a_succ = next(iter(a.succs)) if a_ns == 1 else None
        b_succ = next(iter(b.succs)) if b_ns == 1 else None
        back = lambda x, y: self.cls(x, y) == BACK_EDGE

        # A
        if (a_ns == 1 and a_np == 1 and b_ns == 1 and b_np == 1
                and a_succ == b_succ and a_succ != head):
            if back(s1, head) or back(s2, head):
                return none
            hit("two-way A region")
            return IF_THEN_ELSE, {head, s1, s2}, head, a_succ
        # B
        if a_ns == 0 and b_ns == 0 and a_np == 1 and b_np == 1:
            hit("two-way B region")
            return IF_THEN_ELSE, {head, s1, s2}, head, None
        # C
        if b_ns == 1 and b_succ == s1 and b_np == 1:
            if back(s2, s1) or back(s2, head):
                return none
            hit("two-way C region")
            return IF_THEN, {head, s2}, head, s1
        # D
        if a_ns == 1 and a_succ == s2 and a_np == 1:
            if back(s1, s2) or back(s1, head):
                return none
            hit("two-way D region")
            return IF_THEN, {head, s1}, head, s2
        # E
        if b_ns == 0 and b_np == 1:
            if self.has_path(s1, head, None):
                return none
            hit("two-way E region")
            return IF_THEN, {head, s2}, head, None
        # F
        if a_ns == 0 and a_np == 1:
            if self.has_path(s2, head, None):
                return none
            hit("two-way F region")
            return IF_THEN, {head, s1}, head, None

        changed = False
        # G
        if a_ns == 1 and b_ns == 1 and a_succ == b_succ and a_succ != head:
            j = a_succ
            hit("two-way G shape")
            if back(s1, head) or back(s2, head):
                return none
            if j in b.preds or j in a.preds:
                return none
            if len(a.preds) > 1:
                changed |= self.give_up_extra_entries(head, s1, True, entry)
            if len(b.preds) > 1:
                changed |= self.give_up_extra_entries(head, s2, True, entry)
        # H
        elif b_ns == 1 and b_succ == s1 and b_np > 1:
            hit("two-way H shape")
            if back(s2, head) or back(s2, s1):
                return none
            if s1 in b.preds:
                return none
            changed = self.give_up_extra_entries(head, s2, True, entry)
        # I
        elif a_ns == 1 and a_succ == s2 and a_np > 1:
            hit("two-way I shape")
            if back(s1, head) or back(s1, s2):
                return none
            if s2 in a.preds:
                return none
            changed = self.give_up_extra_entries(head, s1, True, entry)
        # K
        elif a_ns == 0 and b_ns == 0:
            hit("two-way K shape")
            if len(a.preds) > 1:
                changed |= self.give_up_extra_entries(head, s1, False, entry)
            if len(b.preds) > 1:
                changed |= self.give_up_extra_entries(head, s2, False, entry)
        # L
        elif b_ns == 0 and b_np > 1:
            hit("two-way L shape")
            if self.has_path(s1, head, None):
                return none
            if s1 in b.preds:
                return none
            changed = self.give_up_extra_entries(head, s2, False, entry)
        # M
        elif a_ns == 0 and a_np > 1:
            hit("two-way M shape")
            if self.has_path(s2, head, None):
                return none
            if s2 in a.preds:
                return none
            changed = self.give_up_extra_entries(head, s1, False, entry)
        else:
            return none
        hit("two-way give-up changed" if changed else "two-way give-up none")
        return (CHANGED if changed else NO_REGION), set(), head, None

    # -- multi-way recognition --------------------------------------------

    def predecessor_test(self, head, s):
        preds = ordered(self.node[s].preds)
        hs = self.node[head].succs
        if len(preds) == 1:
            return preds[0] == head
        if len(preds) == 2:
            a, b = preds
            return (a == head and b in hs) or (a in hs and b == head)
        return False

    def dead_end_test(self, head, follow):
        N = self.node
        if follow is None:
            return True
        if any(len(N[x].succs) == 0 for x in N[head].succs):
            return not self.has_path(follow, head, None)
        return True

    def match_case(self, head):
        N = self.node
        hs = N[head].succs
        follow = None
        for s in ordered(hs):
            sn = N[s]
            if len(sn.succs) > 1:
                return False, follow
            if self.cls(head, s) == BACK_EDGE:
                return False, follow
            if not self.predecessor_test(head, s):
                return False, follow
            if len(sn.succs) == 1:
                t = next(iter(sn.succs))
                if t == head:
                    return False, follow
                if t in hs:
                    if s in N[t].succs:
                        return False, follow
                elif follow is None:
                    follow = t
                elif t != follow:
                    return False, follow
        if not self.dead_end_test(head, follow):
            return False, follow
        return True, follow

    def find_default_follow(self, head):
        """(ok, follow): ok is false when a candidate leads back to the head."""
        N = self.node
        hs = N[head].succs
        for c in ordered(hs):
            ruled_out = False
            for x in ordered(N[c].succs):
                if x == head:
                    return False, None
                if x in hs:
                    ruled_out = True
                    break
            if ruled_out:
                continue
            if any(p != head and p in hs for p in N[c].preds):
                return True, c
        return True, None

    def match_case_with_default(self, head):
        N = self.node
        hs = N[head].succs
        ok, follow = self.find_default_follow(head)
        if not ok or follow is None:
            return False, follow
        for s in ordered(hs):
            if s == follow:
                continue
            sn = N[s]
            if len(sn.succs) > 1:
                return False, follow
            if len(sn.succs) == 1:
                t = next(iter(sn.succs))
                if self.cls(head, s) == BACK_EDGE:
                    return False, follow
                if t not in hs:
                    return False, follow
                if t != follow and s in N[t].succs:
                    return False, follow
            if not self.predecessor_test(head, s):
                return False, follow
        if not self.dead_end_test(head, follow):
            return False, follow
        return True, follow

    def scan_crowded_arm(self, head, s, follow, cut):
        """Arm with three or more predecessors; False when it cannot be repaired."""
        N = self.node
        hs = N[head].succs
        arms = 0
        for v in ordered(N[s].preds):
            if self.cls(v, s) == BACK_EDGE:
                return False
            if v == follow:
                return False
            if v == head:
                continue
            if v in hs:
                arms += 1
                if arms >= 2:
                    cut.add((v, s))
            else:
                cut.add((v, s))
        return True

    def give_up_cut_set(self, cut, entry):
        changed = False
        for v, s in sorted(cut):
            if self.reaches_avoiding_edge(entry, s, v):
                self.give_up_edge(v, s, True, True)
                changed = True
            else:
                hit("cut set edge kept")
        return changed

    def repair_case(self, head, entry):
        N = self.node
        hs = N[head].succs
        follow = None
        cut = set()
        for s in ordered(hs):
            sn = N[s]
            if len(sn.succs) > 1:
                return False
            if self.cls(head, s) == BACK_EDGE:
                return False
            if len(sn.succs) == 1:
                t = next(iter(sn.succs))
                if t == head:
                    return False
                if t not in hs:
                    if follow is None:
                        follow = t
                    elif t != follow:
                        return False
                elif s in N[t].succs:
                    return False
            if len(sn.preds) <= 2:
                if not self.predecessor_test(head, s):
                    return False
            elif not self.scan_crowded_arm(head, s, follow, cut):
                return False
        if not self.dead_end_test(head, follow):
            return False
        return self.give_up_cut_set(cut, entry)

    def repair_case_with_default(self, head, entry):
        N = self.node
        hs = N[head].succs
        ok, follow = self.find_default_follow(head)
        if not ok or follow is None:
            return False
        cut = set()
        for s in ordered(hs):
            if s == follow:
                continue
            sn = N[s]
            if len(sn.succs) > 1:
                return False
            if self.cls(head, s) == BACK_EDGE:
                return False
            if len(sn.succs) == 1:
                t = next(iter(sn.succs))
                if t not in hs:
                    return False
                if t != follow and s in N[t].succs:
                    return False
            preds = ordered(sn.preds)
            if len(preds) == 1:
                if preds[0] != head:
                    return False
            elif len(preds) == 2:
                if not self.predecessor_test(head, s):
                    return False
                if follow in preds:
                    return False
            elif not self.scan_crowded_arm(head, s, follow, cut):
                return False
        if not self.dead_end_test(head, follow):
            return False
        return self.give_up_cut_set(cut, entry)

    def multi_way(self, head, entry):
        N = self.node
        ok, follow = self.match_case(head)
        hit("multi-way")
        if ok:
            hit("match_case")
            return CASE, {head} | set(N[head].succs), head, follow
        ok, follow = self.match_case_with_default(head)
        if ok:
            hit("match_case_with_default")
            return CASE, {head} | (set(N[head].succs) - {follow}), head, follow
        if self.repair_case(head, entry):
            hit("repair_case")
            return CHANGED, set(), head, None
        if self.repair_case_with_default(head, entry):
            hit("repair_case_with_default")
            return CHANGED, set(), head, None
        return NO_REGION, set(), head, None

    # -- cyclic recognition -----------------------------------------------

    def find_loop(self, node):
        N = self.node
        members = set()
        latch = None
        for q in ordered(N[node].preds):
            if self.cls(q, node) == BACK_EDGE and q not in members:
                latch = q
                members = {node, q}
                for m in ordered(self.nodes):
                    if self.has_path(m, q, node) and self.has_path(node, m, q):
                        members.add(m)
        return latch, members

    def recognize_cyclic(self, members, header, latch, entry):
        """Returns (result, follow)."""
        N = self.node
        if len(members) == 1:
            if header == latch:
                others = [s for s in ordered(N[header].succs) if s != header]
                hit("self loop")
                return SELF_LOOP, (others[0] if others else None)
            return NO_REGION, None
        changed, follow = self.prepare_loop(members, header, latch, entry)
        if changed:
            hit("prepare_loop changed")
            return CHANGED, follow
        if len(members) != 2:
            hit("loop body too big")
            return NO_REGION, follow
        if not N[latch].succs:
            hit("latch without successors")
            return NO_REGION, follow
        for p in ordered(N[header].preds):
            if p != latch and self.cls(p, header) == BACK_EDGE:
                hit("loop refused: other back edge in")
                return NO_REGION, follow
        for x in ordered(N[header].succs):
            if x != latch and self.cls(header, x) == BACK_EDGE:
                hit("loop refused: back edge out")
                return NO_REGION, follow
        if len(N[latch].preds) == 1:
            hit("natural loop")
            return NATURAL_LOOP, follow
        hit("loop refused: latch preds")
        return NO_REGION, follow

    def prepare_loop(self, members, header, latch, entry):
        N = self.node
        changed = False
        for p in ordered(N[header].preds):
            if self.cls(p, header) != BACK_EDGE:
                continue
            if p not in members:
                if self.reaches_avoiding_edge(entry, header, p):
                    hit("loop: outside back edge given up")
                    self.give_up_edge(p, header, True, True)
                    changed = True
                else:
                    hit("loop: outside back edge kept")
            elif p != latch:
                hit("loop: inside back edge removed")
                self.give_up_edge(p, header, False, False)
                changed = True
        for m in ordered(members):
            if m == header:
                continue
            for x in ordered(N[m].preds):
                if x in members:
                    continue
                changed = True
                hit("loop: side entry")
                if m not in self.nodes or x not in self.nodes:
                    hit("loop: side entry of pruned node")
                self.give_up_edge(x, m, False, True)
                self.prune_unreachable(entry)
                if self.fragments_mode and m not in self.nodes:
                    self.cut_off.append(m)
        exits = set()
        header_exit = None
        latch_exit = None
        for m in ordered(members):
            for x in ordered(N[m].succs):
                if x in members:
                    continue
                exits.add((m, x))
                if m == header and header_exit is None:
                    header_exit = x
                if m == latch and latch_exit is None:
                    latch_exit = x
        if header_exit is not None:
            follow, keeper = header_exit, header
        elif latch_exit is not None:
            follow, keeper = latch_exit, latch
        else:
            follow, keeper = None, None
        exits = sorted(exits)
        for m, x in exits:
            if x != follow:
                hit("loop: stray exit")
                if m not in self.nodes or x not in self.nodes:
                    hit("loop: stray exit of pruned node")
                self.give_up_edge(m, x, False, True)
                self.prune_unreachable(entry)
                if self.fragments_mode and x not in self.nodes:
                    self.cut_off.append(x)
                changed = True
        if keeper is not None:
            for m, x in exits:
                if m != keeper and x == follow:
                    hit("loop: extra exit to follow from " + ("header" if keeper == header else "latch"))
                    self.give_up_edge(m, x, False, False)
                    changed = True
        N[header].has_loop_follow = True
        N[header].loop_follow = follow
        N[latch].is_latch = True
        return changed, follow

    # -- driver -----------------------------------------------------------

    def reduce(self, entry, fresh=True):
        N = self.node
        if fresh:
            self.unstructured_branches = []
        while len(self.nodes) != 1:
            change = False
            self.number_nodes(entry)
            position = 1
            while len(self.nodes) > 1 and position <= self.postorder_count:
                n = self.postorder_node[position]
                nn = N[n]
                had_edge = False
                if nn.has_loop_follow and nn.loop_follow is not None:
                    f = nn.loop_follow
                    if self.has_path(n, f, None):
                        had_edge = f in nn.succs
                        hit("follow hidden" if f in nn.succs else "follow hidden (path only)")
                        nn.succs.discard(f)
                        N[f].preds.discard(n)
                    else:
                        hit("follow forgotten")
                        nn.loop_follow = None
                r, members, region_entry, follow = self.recognize_acyclic(n, entry)
                if nn.has_loop_follow and nn.loop_follow is not None:
                    f = nn.loop_follow
                    restore = True
                    if not had_edge:
                        # A created edge: once per node and run.
                        if n in self.created_follow_edge:
                            hit("restore guard")
                            restore = False
                        else:
                            self.created_follow_edge.add(n)
                    if restore:
                        nn.succs.add(f)
                        N[f].preds.add(n)
                if r == CHANGED:
                    change = True
                    break
                if r != NO_REGION:
                    region = self.collapse(r, members, region_entry, follow)
                    change = True
                    if entry in members:
                        entry = region
                    break
                latch, loop_members = self.find_loop(n)
                if latch is not None:
                    c, follow = self.recognize_cyclic(loop_members, n, latch, entry)
                    if c == CHANGED:
                        change = True
                        break
                    if c != NO_REGION:
                        change = True
                        region = self.collapse(c, loop_members, n, follow)
                        if entry in loop_members:
                            entry = region
                        break
                position += 1
            if not change:
                change = self.fallback_a(entry)
                if change:
                    hit("fall-back A")
            if not change:
                change = self.fallback_b(entry)
                if change:
                    hit("fall-back B")
            if not change:
                change = self.fallback_c(entry)
                if change:
                    hit("fall-back C")
            if not change:
                change = self.fallback_d(entry)
                if change:
                    hit("fall-back D")
            if not change:
                hit("stuck")
                raise Stuck()

    def fallback_a(self, entry):
        N = self.node
        for i in range(1, self.postorder_count + 1):
            n = self.postorder_node[i]
            nn = N[n]
            if len(nn.preds) <= 1 or nn.succs:
                continue
            m = self.postorder_count + 1
            for p in ordered(nn.preds):
                if self.postorder.get(p, 0) < m:
                    m = self.postorder.get(p, 0)
            gave_up = False
            for p in ordered(nn.preds):
                if self.postorder.get(p, 0) != m and self.reaches_avoiding_edge(entry, n, p):
                    self.give_up_edge(p, n, True, True)
                    gave_up = True
            if gave_up:
                return True
        return False

    def fallback_b(self, entry):
        N = self.node
        for i in range(1, self.postorder_count + 1):
            n = self.postorder_node[i]
            nn = N[n]
            if len(nn.preds) <= 1 or nn.is_latch:
                continue
            keep = None
            usable = True
            for p in ordered(nn.preds):
                if self.cls(p, n) == BACK_EDGE:
                    usable = False
                    break
                if keep is None:
                    keep = p
                    continue
                if self.has_path(keep, p, n):
                    continue
                if self.has_path(p, keep, n):
                    keep = p
                    continue
                usable = False
                break
            if usable and keep is not None and self.reaches_avoiding_edge(entry, n, keep):
                self.give_up_edge(keep, n, True, True)
                return True
        return False

    def fallback_c(self, entry):
        N = self.node
        for i in range(1, self.postorder_count + 1):
            n = self.postorder_node[i]
            nn = N[n]
            if len(nn.preds) <= 1 or nn.is_latch:
                continue
            usable = True
            m = self.postorder_count + 1
            for p in ordered(nn.preds):
                if self.cls(p, n) == BACK_EDGE:
                    usable = False
                    break
                if self.postorder.get(p, 0) < m:
                    m = self.postorder.get(p, 0)
            if not usable:
                continue
            gave_up = False
            for p in ordered(nn.preds):
                if self.postorder.get(p, 0) != m and self.reaches_avoiding_edge(entry, n, p):
                    self.give_up_edge(p, n, True, True)
                    gave_up = True
            if gave_up:
                return True
        return False

    def fallback_d(self, entry):
        N = self.node
        for i in range(1, self.postorder_count + 1):
            n = self.postorder_node[i]
            nn = N[n]
            ways = len(nn.preds) + (1 if n == entry else 0)
            if ways <= 1:
                continue
            by_postorder = sorted(ordered(nn.preds),
                                  key=lambda p: -self.postorder.get(p, 0))
            for p in by_postorder:
                if self.reaches_avoiding_edge(entry, n, p):
                    self.give_up_edge(p, n, True, True)
                    pn = N[p]
                    if pn.has_loop_follow and pn.loop_follow == n:
                        pn.has_loop_follow = False
                        pn.loop_follow = None
                    return True
        return False

    # -- fragments --------------------------------------------------------

    def outermost(self, num):
        while self.node[num].parent is not None:
            num = self.node[num].parent
        return num

    def fragment(self, t):
        N = self.node
        self.pending.discard(t)
        f = {t}
        grown = True
        while grown:
            grown = False
            for q in ordered(f):
                for s in ordered(N[q].kept_succs):
                    o = self.outermost(s)
                    if o in self.pending:
                        self.pending.discard(o)
                        f.add(o)
                        grown = True
        self.edge_class = {}
        for q in ordered(f):
            N[q].has_loop_follow = False
            N[q].loop_follow = None
            N[q].is_latch = False
        for q in ordered(f):
            N[q].preds = set()
            N[q].succs = set(N[q].kept_succs)
            N[q].kept_succs = set()
        for q in ordered(f):
            for s in ordered(N[q].succs):
                if self.outermost(s) not in f:
                    hit("fragment: edge back into placed code")
                    self.give_up_edge(q, s, False, True)
        for q in ordered(f):
            outer = set(self.outermost(s) for s in N[q].succs)
            N[q].succs = outer
            for o in ordered(outer):
                N[o].preds.add(q)
        main_nodes = self.nodes
        self.nodes = f
        if len(f) > 1:
            self.reduce(t, fresh=False)
        (root,) = tuple(self.nodes)
        if root in N[root].succs:
            hit("fragment: self loop root")
            root = self.collapse(SELF_LOOP, {root}, root, None)
        self.nodes = main_nodes
        self.fragments.append((t, root))

    def all_fragments(self):
        i = 0
        while True:
            while i < len(self.cut_off):
                t = self.cut_off[i]
                i += 1
                if t in self.pending:
                    self.fragment(t)
            if not self.pending:
                return
            self.fragment(min(self.pending))

    # -- reports ----------------------------------------------------------

    def label(self, num):
        return self.cfg.labels[self.node[num].block]

    def print_region_tree(self, root):
        stack = [root]
        while stack:
            n = stack.pop()
            nn = self.node[n]
            if not nn.is_region:
                continue
            own = self.label(n)
            line = "\t" + KIND_TEXT[nn.region_type] + "\t" + own + "\t"
            for c in nn.children:
                if self.label(c) != own:
                    line += self.label(c) + "\t"
            self.out.append(line + "\n")
            stack.extend(reversed(nn.children))

    def print_outline(self, root):
        # Explicit stack of work items: ("node", num, depth) or ("line", text, depth).
        work = [("node", root, 0)]
        out = self.out
        while work:
            kind, item, d = work.pop()
            if kind == "line":
                out.append("   " * d + item + "\n")
                continue
            nn = self.node[item]
            own = self.label(item)
            if not nn.is_region:
                out.append("   " * d + own + "\n")
                continue
            e = None
            for c in nn.children:
                if self.label(c) == own:
                    e = c
                    break
            others = [c for c in nn.children if self.label(c) != own]
            t = nn.region_type
            seq = []
            if t == BLOCK:
                seq.append(("node", e, d))
                seq += [("node", m, d) for m in others]
            elif t == IF_THEN:
                seq.append(("node", e, d))
                seq.append(("line", "if() {", d))
                seq += [("node", m, d + 1) for m in others]
                seq.append(("line", "}", d))
            elif t == IF_THEN_ELSE:
                seq.append(("node", e, d))
                seq.append(("line", "if() {", d))
                for i, m in enumerate(others):
                    seq.append(("node", m, d + 1))
                    if i == 0:
                        seq.append(("line", "}", d))
                        seq.append(("line", "else {", d))
                seq.append(("line", "}", d))
            elif t == CASE:
                seq.append(("node", e, d))
                seq.append(("line", "switch() {", d))
                for m in others:
                    seq.append(("line", "case ? :", d))
                    seq.append(("node", m, d + 1))
                    seq.append(("line", "break;", d))
                seq.append(("line", "}", d))
            elif t == SELF_LOOP:
                seq.append(("line", "while () {", d))
                seq.append(("node", e, d + 1))
                seq += [("node", m, d + 1) for m in others]
                seq.append(("line", "}", d))
            elif t == NATURAL_LOOP:
                seq.append(("line", "do {", d))
                seq.append(("node", e, d + 1))
                seq += [("node", m, d + 1) for m in others]
                seq.append(("line", "} while()", d))
            work.extend(reversed(seq))

    def print_unstructured_branches(self):
        self.out.append("\nUnstructured Branches:\n")
        for src, dst in self.unstructured_branches:
            self.out.append("\t%s\t%s\n" % (self.cfg.labels[src], self.cfg.labels[dst]))
        self.out.append("\n")

    def run(self):
        self.build_nodes()
        self.reduce(self.block_nodes[0])
        (root,) = tuple(self.nodes)
        if self.fragments_mode:
            self.all_fragments()
        self.print_region_tree(root)
        self.print_outline(root)
        for t, froot in self.fragments:
            self.out.append("\nFragment %s:\n" % self.label(t))
            self.print_region_tree(froot)
            self.print_outline(froot)
        self.print_unstructured_branches()
        return "".join(self.out)


def main(argv):
    fragments_mode = len(argv) > 1 and argv[1] == "--fragments"
    if fragments_mode:
        argv = argv[1:]
    if len(argv) < 2:
        sys.stderr.write("usage: structure_model.py [--fragments] LISTING\n")
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError:
        return 0
    try:
        cfg = read_listing(data)
    except Refused:
        sys.stderr.write("REFUSED\n")
        return 1
    try:
        report = Analysis(cfg, fragments_mode).run()
    except Stuck:
        sys.stderr.write(STUCK_MESSAGE)
        return 3
    sys.stderr.write(report)
    return 0


if __name__ == "__main__":
    status = main(sys.argv)
    if _COVERAGE:
        with open(_COVERAGE, "a") as f:
            for name in sorted(_hits):
                f.write(name + "\n")
    sys.exit(status)

// The reports written after the reduction: the region tree, the indented
// outline, the loop side-edge pass and the unstructured-branch list. All
// walks over the region tree use explicit stacks in the order of a recursive
// pre-order walk, so deep trees cannot exhaust the stack.
#include "Reducer.h"

#include <iostream>
#include <string>
#include <vector>

namespace structure {

namespace analysis {

namespace {

// Each name is padded to eleven characters, the length of "NaturalLoop", so the column after it
// lines up in the region tree. A value that is no region kind gives an empty string.
const char *kind_text(int region_type) {
  switch (region_type) {
  case Block:
    return "Block      ";
  case IfThen:
    return "IfThen     ";
  case IfThenElse:
    return "IfThenElse ";
  case Case:
    return "Case       ";
  case SelfLoop:
    return "SelfLoop   ";
  case NaturalLoop:
    return "NaturalLoop";
  }
  return "";
}

// A region's own block is named like its entry, so a region and its entry member give the same
// label. The label comparisons below rely on this to tell the entry from the other members.
const std::string &label_of(const RegionNode *node) {
  return node->block->label;
}

/// Pushes `items` so that they pop in their given order.
template <typename T>
void push_in_order(std::vector<T> &stack, const std::vector<T> &items) {
  // The back of the vector is the top of the stack, so the items go on reversed: {a, b, c} is
  // pushed as c, b, a, and a pops first.
  stack.insert(stack.end(), items.rbegin(), items.rend());
}

void write_line(std::ostream &stream, const std::string &line) {
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  stream.flush();
}

/// The node's label, then a tab and the label of each member whose label
/// differs from it, each followed by a tab. A leaf gives its label alone.
std::string region_description(const RegionNode *node) {
  const std::string &label = label_of(node);
  if (!node->is_region)
    return label;
  std::string text = label + '\t';
  for (const RegionNode *child : node->children)
    if (label_of(child) != label)
      text += label_of(child) + '\t';
  return text;
}

} // namespace

void Reducer::print_region_tree(RegionNode *node) {
  std::vector<RegionNode *> stack{node};
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    if (!n->is_region)
      continue;
    // The region's line is written before its children are pushed, which gives pre-order. Leaves
    // get no line of their own; they show only as labels on their region's line.
    write_line(*report_stream, std::string("\t") + kind_text(n->region_type) +
                                   '\t' + region_description(n) + '\n');
    push_in_order(stack, n->children);
  }
}

void Reducer::describe_region(RegionNode *node) {
  write_line(*report_stream, region_description(node));
}

RegionNode *Reducer::outermost_region_of(ir::BlockHandle block) {
  RegionNode *node = leaf_of(block);
  // Climbs one parent at a time. A block without a leaf gives null, and a leaf in no region gives
  // the leaf itself.
  while (node != nullptr && node->parent != nullptr)
    node = node->parent;
  return node;
}

void Reducer::write_indent(std::ostream &stream, int depth) {
  for (int i = 0; i < depth; ++i)
    stream << "   ";
}

void Reducer::print_outline(RegionNode *node, int depth) {
  // A work item prints a node's outline, or one skeleton line when `node`
  // is null.
  struct Item {
    RegionNode *node;
    const char *text;
    int depth;
  };
  auto line = [this](const std::string &text, int d) {
    // Three spaces per level, the same step as `write_indent`. The depth must not be negative,
    // since the cast would turn it into a huge length.
    std::string out(static_cast<std::size_t>(d) * 3, ' ');
    out += text;
    out += '\n';
    write_line(*report_stream, out);
  };

  std::vector<Item> stack{{node, nullptr, depth}};
  while (!stack.empty()) {
    // Copied, not referenced, because the pop destroys the element and the later push may
    // reallocate the stack.
    Item item = stack.back();
    stack.pop_back();
    const int d = item.depth;
    if (item.node == nullptr) {
      line(item.text, d);
      continue;
    }
    RegionNode *n = item.node;
    const std::string label = label_of(n);
    if (!n->is_region) {
      line(label, d);
      continue;
    }
    // The entry is the first child that carries the region's label; the others keep creation
    // order, which decides the arm each is printed under.
    RegionNode *entry_member = nullptr;
    std::vector<RegionNode *> others;
    for (RegionNode *child : n->children) {
      if (label_of(child) != label)
        others.push_back(child);
      else if (entry_member == nullptr)
        entry_member = child;
    }
    // Items are gathered in output order and pushed together at the end, so a member's whole
    // outline is written before the brace that follows it.
    std::vector<Item> items;
    auto member = [&items](RegionNode *m, int at) {
      items.push_back({m, nullptr, at});
    };
    auto text = [&items](const char *t, int at) {
      items.push_back({nullptr, t, at});
    };
    switch (n->region_type) {
    case Block:
      member(entry_member, d);
      for (RegionNode *m : others)
        member(m, d);
      break;
    case IfThen:
      member(entry_member, d);
      text("if() {", d);
      for (RegionNode *m : others)
        member(m, d + 1);
      text("}", d);
      break;
    case IfThenElse:
      member(entry_member, d);
      text("if() {", d);
      // The first member closes the if arm and opens the else arm. With others {a, b} the lines
      // are "if() {", a, "}", "else {", b, "}".
      for (size_t i = 0; i < others.size(); ++i) {
        member(others[i], d + 1);
        if (i == 0) {
          text("}", d);
          text("else {", d);
        }
      }
      text("}", d);
      break;
    case Case:
      member(entry_member, d);
      text("switch() {", d);
      for (RegionNode *m : others) {
        text("case ? :", d);
        member(m, d + 1);
        text("break;", d);
      }
      text("}", d);
      break;
    case SelfLoop:
    case NaturalLoop: {
      const bool self = n->region_type == SelfLoop;
      // A self loop is written with its test at the top and a natural loop with its test at the
      // bottom; in both, the entry is indented as part of the body.
      text(self ? "while () {" : "do {", d);
      member(entry_member, d + 1);
      for (RegionNode *m : others)
        member(m, d + 1);
      text(self ? "}" : "} while()", d);
      break;
    }
    }
    push_in_order(stack, items);
  }
}

void Reducer::collect_loop_side_edges(RegionNode *node) {
  std::vector<RegionNode *> stack{node};
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    if (!n->is_region)
      continue;
    const bool is_loop =
        n->region_type == SelfLoop || n->region_type == NaturalLoop;
    // A loop of one block has only its first block, which the walk below skips, so there would be
    // nothing to record.
    if (is_loop && n->blocks.size() > 1) {
      for (ir::BlockHandle b : n->blocks) {
        if (b == n->first_block)
          continue;
        // With loop blocks {1, 2}, first block 1 and an edge from 7 to 2, the pair (7, 2) is
        // recorded.
        for (ir::BlockHandle p : b->predecessors)
          if (!n->blocks.count(p))
            n->side_entries.emplace_back(p, b);
        // A branch to the follow is the loop's regular exit and is left out. Without a follow,
        // each successor outside the loop counts.
        for (ir::BlockHandle s : b->successors)
          if (!n->blocks.count(s) && s != n->follow_block)
            n->side_exits.emplace_back(b, s);
      }
    }
    // Inner loops are visited too and keep their own lists, so one branch can be recorded on
    // several nested loops.
    push_in_order(stack, n->children);
  }
}

void Reducer::print_unstructured_branches() {
  // The heading is written even when no branch was given up.
  std::string report = "\nUnstructured Branches:\n";
  for (const BlockPair &branch : unstructured_branches)
    report += '\t' + branch.first->label + '\t' + branch.second->label + '\n';
  report += '\n';
  *report_stream << report;
}

} // namespace analysis

} // namespace structure

// Facts about one routine's result shared by the structured writers. Every
// walk over the region tree uses an explicit stack in the order of the
// recursive walk, so deep trees cannot exhaust the stack.
#include "RoutineOutcome.h"

#include "Conditions.h"
#include "FlowOrder.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <utility>

namespace structure {

using analysis::RegionNode;

namespace {

// Grows `flags` only as far as the highest id set so far, so a vector may stay shorter than the
// graph's id range; `flag` makes up for that.
void set_flag(std::vector<bool> &flags, uint32_t id) {
  if (id >= flags.size())
    flags.resize(id + 1, false);
  flags[id] = true;
}

// An id past the end reads as false, which lets callers ask about blocks that `set_flag` never
// reached, even when the vector is empty.
bool flag(const std::vector<bool> &flags, uint32_t id) {
  return id < flags.size() && flags[id];
}

} // namespace

std::string address_form(const std::string &text) {
  // One character that is not a hexadecimal digit leaves the whole text alone: `0x10` is returned
  // as is because of the `x`. The cast matters because `std::isxdigit` is undefined for negative
  // `char` values.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return text;
  std::size_t zeros = 0;
  // Stopping one short of the end keeps the last digit, so `0000` becomes `0` rather than an empty
  // string. Adding to `zeros` instead of subtracting from `size()` avoids unsigned wraparound on
  // empty text.
  while (zeros + 1 < text.size() && text[zeros] == '0')
    ++zeros;
  return text.substr(zeros);
}

std::string hex_address(uint64_t address) {
  static const char kDigits[] = "0123456789abcdef";
  std::string digits;
  // The body runs before the test so that address 0 gives `0`. Digits come out lowest first and go
  // in at the front: 0x1340 yields 0, 4, 3, 1 and reads `1340`.
  do {
    digits.insert(digits.begin(), kDigits[address & 15]);
    address >>= 4;
  } while (address != 0);
  return digits;
}

const char *status_name(OutcomeStatus status) {
  switch (status) {
  case OutcomeStatus::Reported:
    return "reported";
  case OutcomeStatus::Refused:
    return "refused";
  case OutcomeStatus::Stuck:
    return "stuck";
  }
  return "";
}

const char *region_kind_name(int region_type) {
  switch (region_type) {
  case analysis::Block:
    return "Block";
  case analysis::IfThen:
    return "IfThen";
  case analysis::IfThenElse:
    return "IfThenElse";
  case analysis::Case:
    return "Case";
  case analysis::SelfLoop:
    return "SelfLoop";
  case analysis::NaturalLoop:
    return "NaturalLoop";
  }
  return "";
}

const BlockSpan &span_of(const RoutineOutcome &outcome, uint32_t id) {
  // Static so that the returned reference outlives the call; all lookups without a span share this
  // one object.
  static const BlockSpan none;
  if (outcome.spans == nullptr || id >= outcome.spans->size())
    return none;
  return (*outcome.spans)[id];
}

OutlineMembers outline_members(const RegionNode *region) {
  OutlineMembers members;
  const std::string &label = region->block->label;
  for (const RegionNode *child : region->children) {
    // Membership is decided by label, not by id, so a second child with the region's label is
    // dropped here along with everything beneath it.
    if (child->block->label != label)
      members.others.push_back(child);
    else if (members.entry == nullptr)
      members.entry = child;
  }
  return members;
}

RoutineFacts::RoutineFacts(const RoutineOutcome &outcome) {
  if (outcome.analysis != nullptr) {
    // Runs for a stuck routine too, since regions formed before the analysis stopped also have
    // blocks that the reader did not create.
    for (const auto &node : outcome.analysis->all_nodes())
      if (node->is_region)
        set_flag(region_block, node_id(node.get()));
    if (outcome.status == OutcomeStatus::Reported &&
        outcome.analysis->root() != nullptr) {
      root_list.push_back(outcome.analysis->root());
      for (const analysis::Fragment &fragment :
           outcome.analysis->all_fragments())
        root_list.push_back(fragment.root);
    }
  }
  // Needs `root_list` complete; with no roots, `on_outline` is false for every block.
  for (const RegionNode *root : root_list)
    mark_outline(root);
  mark_unstructured(outcome);
}

// Without an analysis no id is flagged, so every block counts as the routine's own.
bool RoutineFacts::is_routine_block(const ir::BasicBlock &block) const {
  return !flag(region_block, block.id);
}

bool RoutineFacts::on_outline(const ir::BasicBlock &block) const {
  return flag(outlined, block.id);
}

void RoutineFacts::mark_outline(const RegionNode *root) {
  std::vector<const RegionNode *> stack{root};
  while (!stack.empty()) {
    const RegionNode *node = stack.back();
    stack.pop_back();
    if (!node->is_region) {
      set_flag(outlined, node_id(node));
      continue;
    }
    OutlineMembers members = outline_members(node);
    if (members.entry != nullptr)
      stack.push_back(members.entry);
    // The order of pushing is irrelevant here, as the walk only sets flags.
    stack.insert(stack.end(), members.others.begin(), members.others.end());
  }
}

std::vector<const RegionNode *>
regions_in_report_order(const RegionNode *root) {
  std::vector<const RegionNode *> region_list;
  std::vector<const RegionNode *> stack{root};
  while (!stack.empty()) {
    const RegionNode *node = stack.back();
    stack.pop_back();
    if (!node->is_region)
      continue;
    region_list.push_back(node);
    // Pushed in reverse so that the first child is popped first: for children A and B, A's whole
    // subtree is listed before B.
    stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
  }
  return region_list;
}

void RoutineFacts::mark_unstructured(const RoutineOutcome &outcome) {
  const ir::ControlFlowGraph &graph = *outcome.graph;
  // Sized before the early return, so there is one entry per edge even when nothing was given up.
  unstructured.assign(graph.edge_list.size(), false);
  if (outcome.analysis == nullptr || outcome.status != OutcomeStatus::Reported)
    return;
  // Each recorded branch stands for one edge between its blocks; parallel
  // edges are recorded once each.
  std::map<std::pair<uint32_t, uint32_t>, std::size_t> pending;
  for (const analysis::BlockPair &branch :
       outcome.analysis->unstructured_branches())
    ++pending[{branch.first->id, branch.second->id}];
  std::size_t index = 0;
  for (const ir::Edge &edge : graph.edge_list) {
    auto found = pending.find({edge.head->id, edge.tail->id});
    if (found != pending.end() && found->second > 0) {
      // Using up one count per match keeps parallel edges apart: with two edges from 3 to 5 and
      // one recorded branch, the first in list order is marked and the second is not.
      --found->second;
      unstructured[index] = true;
    }
    ++index;
  }
}

std::vector<const RegionNode *> flow_order(const RegionNode *region) {
  const OutlineMembers members = outline_members(region);
  // With no entry member there is no starting point for the flow, so the members keep their
  // `children` order.
  if (members.entry == nullptr)
    return members.others;
  std::vector<const RegionNode *> all{members.entry};
  all.insert(all.end(), members.others.begin(), members.others.end());
  return analysis::in_flow_order(all);
}

// The result points into `instructions`, so it is valid only while that vector lives and is not
// reallocated.
std::vector<const RoutineInstruction *>
unresolved_jumps(const std::vector<RoutineInstruction> &instructions) {
  std::vector<const RoutineInstruction *> found;
  for (const RoutineInstruction &instruction : instructions)
    if (instruction.kind == RoutineInstruction::Jump &&
        !instruction.has_target && instruction.table_targets.empty() &&
        is_indirect_jump_text(instruction.text))
      found.push_back(&instruction);
  return found;
}

} // namespace structure

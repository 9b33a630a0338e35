// Acyclic recognition: chains (Block), two-way branches (IfThen,
// IfThenElse) and the hand-off to the multi-way tests, with the giving-up of
// stray entries into the arms of a branch.
#include "Reducer.h"

#include <vector>

namespace structure {

namespace analysis {

namespace {

/// What the chain test answers when it finds no chain and the branch
/// patterns are to be tried.
constexpr int kNoChain = -1;

bool one_pred(const RegionNode *n) { return n->preds.size() == 1; }
bool one_succ(const RegionNode *n) { return n->succs.size() == 1; }
bool no_succs(const RegionNode *n) { return n->succs.empty(); }

/// The only successor of `n`, or null when it has none or several.
RegionNode *only_succ(const RegionNode *n) {
  return one_succ(n) ? *n->succs.begin() : nullptr;
}

bool is_pred_of(const RegionNode *candidate, const RegionNode *n) {
  return n->preds.count(const_cast<RegionNode *>(candidate)) != 0;
}

} // namespace

int Reducer::recognize_acyclic(NodeSet &node_set, RegionNode *node,
                               NodeSet &members, RegionNode *&region_entry,
                               RegionNode *&follow, RegionNode *entry) {
  int chain = chain_region(node, members, region_entry, follow);
  if (chain != kNoChain) {     // the chain test decided: a Block or NoRegion
    examination_local = false; // it may have read a long chain
    return chain;
  }
  region_entry = node;
  size_t successors = node->succs.size();
  if (successors == 2)
    return two_way_region(node_set, node, members, follow, entry);
  if (successors > 2)
    return multi_way_region(node_set, node, members, follow, entry);
  return NoRegion;
}

// Returns Block or NoRegion when the chain test decides, kNoChain when it
// finds no chain.
int Reducer::chain_region(RegionNode *node, NodeSet &members,
                          RegionNode *&region_entry, RegionNode *&follow) {
  members.clear();
  RegionNode *first = node;
  RegionNode *last = node;

  // Forward walk; the examined node's own predecessor count is not tested.
  RegionNode *position = node;
  bool has_one_pred = true;
  bool has_one_succ = one_succ(position);
  while (has_one_pred && has_one_succ) {
    last = position;
    if (members.count(position))
      return NoRegion; // the chain runs round a cycle
    members.insert(position);
    position = *position->succs.begin();
    has_one_pred = one_pred(position);
    has_one_succ = one_succ(position);
  }
  if (has_one_pred) {
    // A following node entered only from the chain ends it.
    if (members.count(position))
      return NoRegion;
    members.insert(position);
    last = position;
  }

  // Backward walk; the examined node's own successor count is not tested.
  position = node;
  has_one_pred = one_pred(position);
  has_one_succ = true;
  while (has_one_pred && has_one_succ) {
    first = position;
    if (members.count(position) && position != node)
      return NoRegion;
    members.insert(position);
    position = *position->preds.begin();
    has_one_pred = one_pred(position);
    has_one_succ = one_succ(position);
  }
  if (has_one_succ) {
    // A preceding node that leads only into the chain starts it.
    if (members.count(position) && position != node)
      return NoRegion;
    first = position;
    members.insert(position);
  }

  // Closing edge: the chain loops back on itself.
  if (first->preds.count(last)) {
    if (members.size() == 2)
      return NoRegion;
    members.erase(first);
  }

  if (members.size() < 2)
    return kNoChain;
  if (members.count(position)) {
    region_entry = position;
  } else {
    region_entry = nullptr;
    for (RegionNode *s : position->succs)
      if (members.count(s))
        region_entry = s;
    if (region_entry == nullptr)
      return NoRegion; // no member follows the walk's end: no chain entry
  }
  follow = last;
  return Block;
}

bool Reducer::give_up_extra_entries(NodeSet &node_set, RegionNode *arm,
                                    RegionNode *head, bool back_edge_exempt,
                                    RegionNode *entry) {
  bool changed = false;
  const std::vector<RegionNode *> preds(arm->preds.begin(), arm->preds.end());
  for (RegionNode *v : preds) {
    if (v == head)
      continue;
    if (!reaches_avoiding_edge(node_set, entry, arm, v))
      continue; // the arm would be cut off from the entry
    if (back_edge_exempt && class_of(v, arm) == BackEdge)
      continue;
    give_up_guarded_edge(v, arm, true, true);
    changed = true;
  }
  return changed;
}

int Reducer::two_way_region(NodeSet &node_set, RegionNode *head,
                            NodeSet &members, RegionNode *&follow,
                            RegionNode *entry) {
  auto it = head->succs.begin();
  RegionNode *s1 = *it;
  RegionNode *s2 = *++it;
  if (s1 == head || s2 == head)
    return NoRegion;
  if (class_of(head, s1) == BackEdge || class_of(head, s2) == BackEdge)
    return NoRegion;

  const size_t preds1 = s1->preds.size();
  const size_t preds2 = s2->preds.size();
  RegionNode *const next1 = only_succ(s1);
  RegionNode *const next2 = only_succ(s2);
  const bool common_join = next1 != nullptr && next1 == next2 && next1 != head;
  auto region = [&](int type, std::initializer_list<RegionNode *> nodes,
                    RegionNode *join) {
    members = NodeSet(nodes);
    follow = join;
    return type;
  };
  auto back = [this](const RegionNode *a, const RegionNode *b) {
    return class_of(a, b) == BackEdge;
  };
  auto reaches_head = [&](RegionNode *from) {
    clear_path_marks();
    return has_path(from, head, node_set, nullptr);
  };
  auto changed = [](bool gave_up) { return gave_up ? Changed : NoRegion; };

  // A: both arms lead to one join, each entered only from the head.
  if (common_join && preds1 == 1 && preds2 == 1) {
    if (back(s1, head) || back(s2, head))
      return NoRegion;
    return region(IfThenElse, {head, s1, s2}, next1);
  }
  // B: both arms end, each entered only from the head.
  if (no_succs(s1) && no_succs(s2) && preds1 == 1 && preds2 == 1)
    return region(IfThenElse, {head, s1, s2}, nullptr);
  // C: the second arm falls into the first.
  if (next2 == s1 && preds2 == 1) {
    if (back(s2, s1) || back(s2, head))
      return NoRegion;
    return region(IfThen, {head, s2}, s1);
  }
  // D: the first arm falls into the second.
  if (next1 == s2 && preds1 == 1) {
    if (back(s1, s2) || back(s1, head))
      return NoRegion;
    return region(IfThen, {head, s1}, s2);
  }
  // E: the second arm ends.
  if (no_succs(s2) && preds2 == 1) {
    if (reaches_head(s1))
      return NoRegion;
    return region(IfThen, {head, s2}, nullptr);
  }
  // F: the first arm ends.
  if (no_succs(s1) && preds1 == 1) {
    if (reaches_head(s2))
      return NoRegion;
    return region(IfThen, {head, s1}, nullptr);
  }
  // G: both arms lead to one join, but an arm has other entries.
  if (common_join) {
    if (back(s1, head) || back(s2, head))
      return NoRegion;
    if (is_pred_of(next1, s2) || is_pred_of(next1, s1))
      return NoRegion;
    bool gave_up = false;
    if (s1->preds.size() > 1)
      gave_up |= give_up_extra_entries(node_set, s1, head, true, entry);
    if (s2->preds.size() > 1)
      gave_up |= give_up_extra_entries(node_set, s2, head, true, entry);
    return changed(gave_up);
  }
  // H: the second arm falls into the first and has other entries.
  if (next2 == s1 && preds2 > 1) {
    if (back(s2, head) || back(s2, s1))
      return NoRegion;
    if (is_pred_of(s1, s2))
      return NoRegion;
    return changed(give_up_extra_entries(node_set, s2, head, true, entry));
  }
  // I: the first arm falls into the second and has other entries.
  if (next1 == s2 && preds1 > 1) {
    if (back(s1, head) || back(s1, s2))
      return NoRegion;
    if (is_pred_of(s2, s1))
      return NoRegion;
    return changed(give_up_extra_entries(node_set, s1, head, true, entry));
  }
  // K: both arms end; back edges into them are not exempt.
  if (no_succs(s1) && no_succs(s2)) {
    bool gave_up = false;
    if (s1->preds.size() > 1)
      gave_up |= give_up_extra_entries(node_set, s1, head, false, entry);
    if (s2->preds.size() > 1)
      gave_up |= give_up_extra_entries(node_set, s2, head, false, entry);
    return changed(gave_up);
  }
  // L: the second arm ends and has other entries.
  if (no_succs(s2) && preds2 > 1) {
    if (reaches_head(s1) || is_pred_of(s1, s2))
      return NoRegion;
    return changed(give_up_extra_entries(node_set, s2, head, false, entry));
  }
  // M: the first arm ends and has other entries.
  if (no_succs(s1) && preds1 > 1) {
    if (reaches_head(s2) || is_pred_of(s2, s1))
      return NoRegion;
    return changed(give_up_extra_entries(node_set, s1, head, false, entry));
  }
  return NoRegion;
}

int Reducer::multi_way_region(NodeSet &node_set, RegionNode *head,
                              NodeSet &members, RegionNode *&follow,
                              RegionNode *entry) {
  if (match_case(node_set, head, follow)) {
    members = NodeSet(head->succs.begin(), head->succs.end());
    members.insert(head);
    return Case;
  }
  if (match_case_with_default(node_set, head, follow)) {
    members = NodeSet(head->succs.begin(), head->succs.end());
    members.erase(follow);
    members.insert(head);
    return Case;
  }
  if (repair_case(node_set, head, entry))
    return Changed;
  if (repair_case_with_default(node_set, head, follow, entry))
    return Changed;
  return NoRegion;
}

} // namespace analysis

} // namespace structure

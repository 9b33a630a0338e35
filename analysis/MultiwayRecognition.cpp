// Multi-way recognition: whether a node with more than two successors heads a
// Case region (with or without a default arm), and the repairs that give up
// stray entries into its arms.
#include "Reducer.h"

#include <set>
#include <utility>

namespace structure {

namespace analysis {

namespace {

bool is_succ_of(const RegionNode *candidate, const RegionNode *n) {
  return n->succs.count(const_cast<RegionNode *>(candidate)) != 0;
}

/// The only successor of an arm, or null when it has none.
RegionNode *arm_successor(const RegionNode *arm) {
  return arm->succs.empty() ? nullptr : *arm->succs.begin();
}

/// An arm has at most one successor.
bool passes_successor_test(const RegionNode *arm) {
  return arm->succs.size() <= 1;
}

/// An arm is entered only from the head, or from the head and one other arm.
bool passes_predecessor_test(const RegionNode *head, const RegionNode *arm) {
  if (arm->preds.size() == 1)
    return *arm->preds.begin() == head;
  if (arm->preds.size() != 2)
    return false;
  auto it = arm->preds.begin();
  const RegionNode *a = *it;
  const RegionNode *b = *++it;
  return (a == head && is_succ_of(b, head)) ||
         (is_succ_of(a, head) && b == head);
}

/// The default arm: an arm that leads to no other arm and is entered from
/// another arm. Null when there is none, or when an arm leads back to the head
/// before it leads to another arm.
RegionNode *find_default_arm(RegionNode *head) {
  for (RegionNode *c : head->succs) {
    bool ruled_out = false;
    for (RegionNode *x : c->succs) {
      if (is_succ_of(x, head)) {
        ruled_out = true;
        break;
      }
      if (x == head)
        return nullptr;
    }
    if (ruled_out)
      continue;
    for (RegionNode *p : c->preds)
      if (p != head && is_succ_of(p, head))
        return c;
  }
  return nullptr;
}

/// For an arm with three or more predecessors: adds the entries to give up
/// (every outside entry, every arm after the first) to `cuts`. False when a
/// predecessor's edge is a back edge or is the follow.
bool collect_crowded_entries(Reducer &analysis, RegionNode *head,
                             RegionNode *arm, const RegionNode *follow,
                             CutSet &cuts) {
  int arms_seen = 0;
  for (RegionNode *v : arm->preds) {
    if (analysis.class_of(v, arm) == BackEdge)
      return false;
    if (v == follow)
      return false;
    if (v == head)
      continue;
    if (is_succ_of(v, head)) {
      if (++arms_seen >= 2)
        cuts.insert({v, arm});
      continue;
    }
    cuts.insert({v, arm});
  }
  return true;
}

} // namespace

// The follow must not lead back to the head when some arm ends there.
static bool passes_dead_end_test(Reducer &analysis, NodeSet &node_set,
                                 RegionNode *head, RegionNode *follow) {
  bool some_arm_ends = false;
  for (RegionNode *s : head->succs)
    if (s->succs.empty())
      some_arm_ends = true;
  if (!some_arm_ends || follow == nullptr)
    return true;
  return !analysis.has_path(follow, head, node_set, nullptr);
}

// The last steps of both repairs: the dead-end test, then every edge of
// `cuts` whose target stays reachable from the entry without it is given up.
// True when at least one went.
bool Reducer::finish_repair(NodeSet &node_set, RegionNode *head,
                            RegionNode *follow, const CutSet &cuts,
                            RegionNode *entry) {
  clear_path_marks();
  if (!passes_dead_end_test(*this, node_set, head, follow))
    return false;
  bool gave_up = false;
  for (const auto &cut : cuts) {
    if (!reaches_avoiding_edge(node_set, entry, cut.second, cut.first))
      continue;
    give_up_guarded_edge(cut.first, cut.second, true, true);
    gave_up = true;
  }
  return gave_up;
}

bool Reducer::match_case(NodeSet &node_set, RegionNode *head,
                         RegionNode *&follow) {
  follow = nullptr;
  for (RegionNode *s : head->succs) {
    if (!passes_successor_test(s))
      return false;
    if (class_of(head, s) == BackEdge)
      return false;
    if (!passes_predecessor_test(head, s))
      return false;
    RegionNode *t = arm_successor(s);
    if (t == nullptr)
      continue;
    if (t == head)
      return false;
    if (is_succ_of(t, head)) {
      if (is_succ_of(s, t))
        return false; // two arms fall into each other
      continue;
    }
    if (follow == nullptr)
      follow = t;
    else if (t != follow)
      return false; // the arms meet at different nodes
  }
  clear_path_marks();
  return passes_dead_end_test(*this, node_set, head, follow);
}

bool Reducer::match_case_with_default(NodeSet &node_set, RegionNode *head,
                                      RegionNode *&follow) {
  follow = find_default_arm(head);
  if (follow == nullptr)
    return false;
  for (RegionNode *s : head->succs) {
    if (s == follow)
      continue;
    if (!passes_successor_test(s))
      return false;
    if (RegionNode *t = arm_successor(s)) {
      if (class_of(head, s) == BackEdge)
        return false;
      if (!is_succ_of(t, head))
        return false; // every arm must lead to another arm or the default
      if (t != follow && is_succ_of(s, t))
        return false;
    }
    if (!passes_predecessor_test(head, s))
      return false;
  }
  clear_path_marks();
  return passes_dead_end_test(*this, node_set, head, follow);
}

bool Reducer::repair_case(NodeSet &node_set, RegionNode *head,
                          RegionNode *entry) {
  RegionNode *follow = nullptr;
  CutSet cuts;
  for (RegionNode *s : head->succs) {
    if (!passes_successor_test(s))
      return false;
    if (class_of(head, s) == BackEdge)
      return false;
    if (RegionNode *t = arm_successor(s)) {
      if (t == head)
        return false;
      if (!is_succ_of(t, head)) {
        if (follow == nullptr)
          follow = t;
        else if (t != follow)
          return false;
      } else if (is_succ_of(s, t)) {
        return false;
      }
    }
    if (s->preds.size() <= 2) {
      if (!passes_predecessor_test(head, s))
        return false;
    } else if (!collect_crowded_entries(*this, head, s, follow, cuts)) {
      return false;
    }
  }
  return finish_repair(node_set, head, follow, cuts, entry);
}

bool Reducer::repair_case_with_default(NodeSet &node_set, RegionNode *head,
                                       RegionNode *&follow, RegionNode *entry) {
  follow = find_default_arm(head);
  if (follow == nullptr)
    return false;
  CutSet cuts;
  for (RegionNode *s : head->succs) {
    if (s == follow)
      continue;
    if (!passes_successor_test(s))
      return false;
    if (class_of(head, s) == BackEdge)
      return false;
    if (RegionNode *t = arm_successor(s)) {
      if (!is_succ_of(t, head))
        return false;
      if (t != follow && is_succ_of(s, t))
        return false;
    }
    const size_t preds = s->preds.size();
    if (preds == 1) {
      if (*s->preds.begin() != head)
        return false;
    } else if (preds == 2) {
      if (!passes_predecessor_test(head, s))
        return false;
      if (s->preds.count(follow))
        return false;
    } else if (!collect_crowded_entries(*this, head, s, follow, cuts)) {
      return false;
    }
  }
  return finish_repair(node_set, head, follow, cuts, entry);
}

} // namespace analysis

} // namespace structure

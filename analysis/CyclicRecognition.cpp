// Cyclic recognition: finding a loop's latch and body, preparing the loop
// (stray back edges, side entries and exits given up, follow fixed) and
// recognising self loops and two-node natural loops.
#include "Reducer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

// The body of latch q is the header, q, and every live node m that reaches q
// without passing the header and that the header reaches without passing q.
// Both conditions are plain reachability, so one backward walk from q and one
// forward walk from the header decide them for every m at once, exactly as a
// pair of fresh path tests per node would (live nodes' `preds` and `succs`
// mirror each other). Either walk may keep to the nodes the other found once
// that one is complete: every node on a path from the header to a node m of
// the backward set (taken from the header's last occurrence on it) reaches q
// through m without passing the header, so the backward walk found it too;
// and every node on a path from m to q (up to q's first occurrence) is
// reached from the header through m without passing q, so the forward walk
// found it too. The two walks take turns, so that a loop with entries from
// outside costs what its smaller side costs, not a walk of all the code
// before or after it.
RegionNode *Reducer::find_loop(RegionNode *node, NodeSet &node_set,
                               NodeSet &members) {
  std::vector<RegionNode *> body;
  RegionNode *latch = find_loop_body(node, node_set, body);
  members_in_creation_order(body, members);
  return latch;
}

// The members of the latest body carry the member stamp, which stands for
// `members.count` of the set the body would be.
RegionNode *Reducer::find_loop_body(RegionNode *node, NodeSet &node_set,
                                    std::vector<RegionNode *> &body) {
  body.clear();
  ++member_stamp;
  RegionNode *latch = nullptr;
  const std::vector<RegionNode *> preds(node->preds.begin(), node->preds.end());
  for (RegionNode *q : preds) {
    if (class_of(q, node) != BackEdge || q->member_stamp == member_stamp)
      continue;
    latch = q;
    body.assign({node});
    if (q != node) {
      body.push_back(q);
      loop_body_walk(node, q, node_set, body);
    }
    ++member_stamp;
    for (RegionNode *m : body)
      m->member_stamp = member_stamp;
  }
  return latch;
}

void Reducer::members_in_creation_order(std::vector<RegionNode *> &body,
                                        NodeSet &members) {
  std::sort(body.begin(), body.end(), CreationOrder());
  members = NodeSet(body.begin(), body.end());
}

void Reducer::add_loop_body(RegionNode *header, RegionNode *latch,
                            const NodeSet &node_set, NodeSet &members) {
  std::vector<RegionNode *> body(members.begin(), members.end());
  const size_t before = body.size();
  loop_body_walk(header, latch, node_set, body);
  if (body.size() != before)
    members_in_creation_order(body, members);
}

// Backward nodes carry the body stamp, forward nodes the path mark.
void Reducer::loop_body_walk(RegionNode *header, RegionNode *latch,
                             const NodeSet &node_set,
                             std::vector<RegionNode *> &found) {
  ++body_stamp;
  clear_path_marks();
  std::vector<RegionNode *> backward{latch};
  std::vector<RegionNode *> forward{header};
  std::vector<RegionNode *> reached_forward;
  latch->body_stamp = body_stamp;
  mark_path(header);
  auto in_backward = [this](const RegionNode *n) {
    return n->body_stamp == body_stamp;
  };
  // One step of each walk; `limit_*` keeps a walk to the other's nodes.
  auto step_backward = [&](bool limit) {
    RegionNode *n = backward.back();
    backward.pop_back();
    for (RegionNode *p : n->preds)
      if (p != header && !in_backward(p) && in_set(node_set, p) &&
          (!limit || path_marked(p))) {
        p->body_stamp = body_stamp;
        backward.push_back(p);
      }
  };
  auto step_forward = [&](bool limit) {
    RegionNode *n = forward.back();
    forward.pop_back();
    if (limit && n != header && !in_backward(n))
      return; // leads to no node of the body
    for (RegionNode *s : n->succs)
      if (s != latch && !path_marked(s) && (!limit || in_backward(s))) {
        mark_path(s);
        reached_forward.push_back(s);
        forward.push_back(s);
      }
  };
  while (!backward.empty() && !forward.empty()) {
    step_backward(false);
    step_forward(false);
  }
  if (backward.empty()) {
    while (!forward.empty())
      step_forward(true);
  } else {
    while (!backward.empty())
      step_backward(true);
  }
  for (RegionNode *m : reached_forward)
    if (in_backward(m))
      found.push_back(m);
}

int Reducer::recognize_cyclic(NodeSet &node_set, NodeSet &members,
                              RegionNode *header, RegionNode *latch,
                              RegionNode *&follow, RegionNode *entry) {
  if (members.size() == 1) {
    if (header != latch)
      return NoRegion;
    follow = nullptr;
    for (RegionNode *s : header->succs)
      if (s != header) {
        follow = s;
        break;
      }
    return SelfLoop;
  }
  if (prepare_loop(node_set, members, header, latch, follow, entry))
    return Changed;
  if (members.size() != 2)
    return NoRegion; // the body is reduced first
  if (latch->succs.empty())
    return NoRegion;
  for (RegionNode *p : header->preds)
    if (p != latch && class_of(p, header) == BackEdge)
      return NoRegion; // a back edge from outside that had to stay
  for (RegionNode *x : header->succs)
    if (x != latch && class_of(header, x) == BackEdge)
      return NoRegion;
  if (latch->preds.size() != 1)
    return NoRegion;
  return NaturalLoop;
}

bool Reducer::prepare_loop(NodeSet &node_set, NodeSet &members,
                           RegionNode *header, RegionNode *latch,
                           RegionNode *&follow, RegionNode *entry) {
  bool changed = false;
  // The members carry a fresh member stamp; nothing below changes `members`.
  ++member_stamp;
  for (RegionNode *m : members)
    m->member_stamp = member_stamp;
  auto is_member = [this](const RegionNode *n) {
    return n->member_stamp == member_stamp;
  };

  // Other back edges into the header.
  const std::vector<RegionNode *> header_preds(header->preds.begin(),
                                               header->preds.end());
  for (RegionNode *p : header_preds) {
    if (class_of(p, header) != BackEdge || p == latch)
      continue;
    if (!is_member(p)) {
      if (reaches_avoiding_edge(node_set, entry, header, p)) {
        give_up_guarded_edge(p, header, true, true);
        changed = true;
      }
    } else {
      give_up_edge(p, header, false, false);
      changed = true;
    }
  }

  // Side entries.
  for (RegionNode *m : members) {
    if (m == header)
      continue;
    const std::vector<RegionNode *> preds(m->preds.begin(), m->preds.end());
    for (RegionNode *x : preds) {
      if (is_member(x))
        continue;
      changed = true;
      give_up_edge(x, m, false, true);
      prune_unreachable(node_set, entry);
      note_cut_off(node_set, m);
    }
  }

  // Exits and the follow.
  std::vector<std::pair<RegionNode *, RegionNode *>> exits;
  RegionNode *header_exit = nullptr;
  RegionNode *latch_exit = nullptr;
  for (RegionNode *m : members)
    for (RegionNode *s : m->succs) {
      if (is_member(s))
        continue;
      exits.emplace_back(m, s);
      if (m == header && header_exit == nullptr)
        header_exit = s;
      if (m == latch && latch_exit == nullptr)
        latch_exit = s;
    }
  RegionNode *loop_follow = header_exit != nullptr ? header_exit : latch_exit;
  for (const auto &exit : exits) {
    if (exit.second == loop_follow)
      continue;
    give_up_edge(exit.first, exit.second, false, true);
    prune_unreachable(node_set, entry);
    note_cut_off(node_set, exit.second);
    changed = true;
  }
  if (loop_follow != nullptr) {
    // Only the node the follow was taken from keeps its edge to it.
    RegionNode *exit_node = header_exit != nullptr ? header : latch;
    for (const auto &exit : exits) {
      if (exit.first == exit_node || exit.second != loop_follow)
        continue;
      give_up_edge(exit.first, exit.second, false, false);
      changed = true;
    }
  }

  follow = loop_follow;
  header->has_loop_follow = true;
  header->loop_follow = loop_follow;
  latch->is_latch = true;
  return changed;
}

// The tests of `prepare_loop`, on the body the member stamp marks, without
// giving anything up: nothing changes when the header has no back edge in
// but the latch's, no member but the header has a predecessor outside, and
// every edge out of the body leaves the node the follow is taken from for
// the follow. Then the order of the members, which only orders what would be
// given up, does not matter. Takes the classes in the order preparation
// does.
bool Reducer::loop_needs_preparation(const std::vector<RegionNode *> &body,
                                     RegionNode *header, RegionNode *latch,
                                     RegionNode *&loop_follow) {
  bool needs = false;
  for (RegionNode *p : header->preds)
    if (class_of(p, header) == BackEdge && p != latch)
      needs = true;
  if (needs)
    return true;
  auto is_member = [this](const RegionNode *n) {
    return n->member_stamp == member_stamp;
  };
  auto first_exit = [&](const RegionNode *m) -> RegionNode * {
    for (RegionNode *s : m->succs)
      if (!is_member(s))
        return s;
    return nullptr;
  };
  RegionNode *header_exit = first_exit(header);
  RegionNode *exit_node = header_exit != nullptr ? header : latch;
  loop_follow = header_exit != nullptr ? header_exit : first_exit(latch);
  for (RegionNode *m : body) {
    if (m != header)
      for (RegionNode *x : m->preds)
        if (!is_member(x))
          return true;
    for (RegionNode *s : m->succs)
      if (!is_member(s) && (s != loop_follow || m != exit_node))
        return true;
  }
  return false;
}

// A target that the pruning after its branch was given up removed starts a
// fragment of its own, in fragments mode.
void Reducer::note_cut_off(const NodeSet &node_set, RegionNode *target) {
  if (keeps_cut_off_code() && !in_set(node_set, target))
    cut_off.push_back(target);
}

} // namespace analysis

} // namespace structure

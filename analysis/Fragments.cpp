// Fragments: the code that the routine's reduction cut off from the entry
// (by giving up a loop's side entries and stray exits) reduced piece by piece
// after it, each piece from the node control entered it by.
#include "Reducer.h"

#include <vector>

namespace structure {

namespace analysis {

RegionNode *Reducer::outermost(RegionNode *node) {
  while (node->parent != nullptr)
    node = node->parent;
  return node;
}

bool Reducer::reduce_fragments() {
  size_t next = 0;
  for (;;) {
    // Code cut off by a given-up branch starts at that branch's target.
    while (next < cut_off.size()) {
      RegionNode *target = cut_off[next++];
      if (pending.count(target) && !fragment(target))
        return false;
    }
    if (pending.empty())
      return true;
    // Code entered only from other pruned code that a fragment took in
    // before it could be reached.
    if (!fragment(*pending.begin()))
      return false;
  }
}

bool Reducer::fragment(RegionNode *entry) {
  // The pending nodes that the kept edges reach from the entry.
  pending.erase(entry);
  NodeSet members{entry};
  std::vector<RegionNode *> work{entry};
  while (!work.empty()) {
    RegionNode *q = work.back();
    work.pop_back();
    for (RegionNode *s : q->kept_succs) {
      RegionNode *o = outermost(s);
      if (!pending.count(o))
        continue;
      pending.erase(o);
      members.insert(o);
      work.push_back(o);
    }
  }

  // A reduction of its own: no edge classes, loop marks or numbering carry
  // over from the routine's.
  for (RegionNode *q : members) {
    q->edge_class.clear();
    q->has_loop_follow = false;
    q->loop_follow = nullptr;
    q->is_latch = false;
  }
  check_classes.clear();
  reset_numbering();
  dfs_started = false;

  for (RegionNode *q : members) {
    q->preds.clear();
    q->succs = q->kept_succs;
    q->kept_succs.clear();
  }
  // A branch back into code already placed is given up and recorded.
  for (RegionNode *q : members) {
    const std::vector<RegionNode *> succs(q->succs.begin(), q->succs.end());
    for (RegionNode *s : succs)
      if (!members.count(outermost(s)))
        give_up_edge(q, s, false, true);
  }
  for (RegionNode *q : members) {
    NeighbourSet succs;
    for (RegionNode *s : q->succs)
      succs.insert(outermost(s));
    q->succs = succs;
    for (RegionNode *s : succs)
      s->preds.insert(q);
  }

  // The members carry a flag of their own while the fragment is reduced, so
  // that membership tests cost no set lookup.
  fragment_set = &members;
  for (RegionNode *q : members)
    q->in_fragment = true;
  const bool reduced = reduce_fragment_members(members, entry);
  for (RegionNode *q : members)
    q->in_fragment = false;
  fragment_set = nullptr;
  return reduced;
}

bool Reducer::reduce_fragment_members(NodeSet &members, RegionNode *entry) {
  RegionNode *root = entry;
  if (members.size() > 1) {
    if (!reduce_passes(members, root, false))
      return false;
    root = *members.begin();
  }
  if (root->succs.count(root)) {
    NodeSet self{root};
    root = collapse(members, SelfLoop, self, root, nullptr);
  }
  collect_loop_side_edges(root);
  fragments.push_back({entry, root});
  return true;
}

} // namespace analysis

} // namespace structure

// Settled positions: where the driver's walk of a pass may start.
//
// Each pass walks the post-order positions from 1, examining each node until
// the first change. Most passes change the graph far from the start of the
// walk, and the positions before it found nothing in the last pass; the walk
// starts instead after the longest run of positions from 1 that would find
// nothing again. Why their examinations would answer as before:
//
// 1. The resumed numbering keeps the post-order positions 1..Q of the last
//    pass's walk: the same nodes, numbers and classes
//    (IncrementalNumbering.cpp). Every node finished by then has the successor
//    set the walk read: a node whose successors differ from the pass-start set
//    it was walked with diverges the walk no later than the step it took from
//    that set, before it finished. The members of a collapse and the pruned
//    nodes are entered only after such a divergence (each was first entered
//    from a node that lost it, or from another of them), so every node at
//    positions 1..Q is live.
// 2. An examination is local when the node has at most two successors and no
//    hidden loop follow, the chain test does not decide, no path test runs,
//    and the loop search finds no latch. It then found nothing and changed
//    nothing (a result or a give-up ends the pass), and it read only: the
//    node's own successors and predecessors; each successor's and
//    predecessor's number of successors and of predecessors, up to "three or
//    more"; a successor's only successor or only predecessor; whether an edge
//    runs between two of the node's successors or from the only successor of
//    one to another; the classes of the node's edges out and in and of the
//    pairs leaving its successors.
// 3. Those classes stay as they were. The node and its successors (which it
//    reached before it finished, unless an edge to one is a back edge, where
//    the two-way test stops at once) are finished at positions 1..Q, so their
//    edges were met before the numbering diverged; a pair that is no edge
//    keeps its stored class until its source's successors change. An edge
//    into the node is a back edge exactly when its source lies in the node's
//    depth-first subtree, which is finished at positions 1..Q and so is the
//    same subtree.
// 4. What the examination read in 2 changes only through an edge added or
//    removed, and `edge_changing` is told of every one (give-ups, pruning,
//    collapses, a restored loop follow that creates an edge). For the edge
//    a -> b it unsettles: a and b themselves; every predecessor and successor
//    of a (they read a's successors); every predecessor of b when b has at
//    most three predecessors (they read b's predecessor count and its only
//    predecessor); and, for the test whether a -> b exists between the
//    successors of a node, either every predecessor of b or every node two
//    steps before a, whichever set is smaller (the node lies in both).
// 5. So positions 1..min(settled, Q) would find nothing again, with no side
//    effect, and the walk starts at the next one. The fall-back passes still
//    visit every position. The straightforward numbering settles nothing.
#include "Reducer.h"

namespace structure {

namespace analysis {

void Reducer::edge_changing(const RegionNode *from, const RegionNode *to) {
  if (settled.empty())
    return;
  unsettle(from);
  unsettle(to);
  for (const RegionNode *p : from->preds)
    unsettle(p);
  for (const RegionNode *s : from->succs)
    unsettle(s);
  size_t before_from = 0;
  for (const RegionNode *p : from->preds)
    before_from += p->preds.size();
  if (to->preds.size() <= 3 || to->preds.size() <= before_from) {
    for (const RegionNode *p : to->preds)
      unsettle(p);
  } else {
    for (const RegionNode *p : from->preds)
      for (const RegionNode *q : p->preds)
        unsettle(q);
  }
}

} // namespace analysis

} // namespace structure

// The region graph: building the leaves, pruning what the entry does not
// reach, the path tests, giving up an edge and the block helpers.
#include "Reducer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace structure {

namespace analysis {

Reducer::Reducer(ir::ControlFlowGraph *cfg) : cfg(cfg) {}

RegionNode *Reducer::new_node() {
  node_store.push_back(std::make_unique<RegionNode>());
  RegionNode *node = node_store.back().get();
  node->number = node_store.size() - 1;
  node->block = cfg->blocks_end();
  node->first_block = cfg->blocks_end();
  node->follow_block = cfg->blocks_end();
  return node;
}

void Reducer::insert_node(NodeSet &node_set, RegionNode *node) {
  node_set.insert(node);
  flag_membership(node_set, node, true);
}

NodeSet::iterator Reducer::erase_node(NodeSet &node_set, NodeSet::iterator at) {
  flag_membership(node_set, *at, false);
  return node_set.erase(at);
}

RegionNode *Reducer::leaf_of(ir::ConstBlockHandle block) const {
  if (!ids_shared) {
    if (block->id >= leaf_by_id.size())
      return nullptr;
    RegionNode *leaf = leaf_by_id[block->id];
    return leaf != nullptr && &*leaf->block == &*block ? leaf : nullptr;
  }
  auto found = block_nodes.find(&*block);
  return found == block_nodes.end() ? nullptr : found->second;
}

int Reducer::preorder_of(const RegionNode *node) const {
  return visited_in_numbering(node) ? node->preorder : 0;
}

int Reducer::postorder_of(const RegionNode *node) const {
  const int number = visited_in_numbering(node) ? node->postorder : 0;
  if (check_numbering) {
    auto found = check_numbers.find(node);
    const int expected =
        found == check_numbers.end() ? 0 : found->second.second;
    if (number != expected) {
      std::fprintf(stderr, "structure: internal error: resumed numbering "
                           "differs from a full renumbering (post-order)\n");
      std::abort();
    }
  }
  return number;
}

// Leaves are found by block id; only a graph in which two blocks share an id
// needs the map by block identity.
void Reducer::build_nodes(NodeSet &node_set) {
  std::vector<RegionNode *> leaves;
  leaves.reserve(cfg->size());
  for (ir::BlockHandle b = cfg->blocks_begin(); b != cfg->blocks_end(); ++b) {
    RegionNode *leaf = new_node();
    leaf->is_region = false;
    leaf->block = b;
    leaf->blocks.insert(b);
    insert_node(node_set, leaf);
    leaves.push_back(leaf);
    if (b->id >= leaf_by_id.size())
      leaf_by_id.resize(b->id + 1, nullptr);
    if (leaf_by_id[b->id] != nullptr)
      ids_shared = true;
    leaf_by_id[b->id] = leaf;
  }
  if (ids_shared)
    for (RegionNode *leaf : leaves)
      block_nodes[&*leaf->block] = leaf;
  for (RegionNode *leaf : leaves) {
    for (ir::BlockHandle p : leaf->block->predecessors)
      leaf->preds.insert(leaf_of(p));
    for (ir::BlockHandle s : leaf->block->successors)
      leaf->succs.insert(leaf_of(s));
  }
  prune_unreachable(node_set, leaf_of(cfg->entry_block()));
  nodes_built = true;
}

// Removing a node that the entry does not reach cannot make another node
// unreachable (no path from the entry runs through it), so one reachability
// walk decides every node exactly as a fresh path test per node would.
//
// During a reduction pass the walk is skipped while every live node is known
// to be reachable: all were when the pass started and no edge of the pass's
// depth-first tree has gone since (every other edge can go without cutting
// a node off), or the last walk found them all and every edge removed since
// was given up only where its target stays reachable. Otherwise the edges
// removed since every node was last known reachable tell which nodes they
// cut off (`nodes_cut_off`), with walks that stay near the cuts.
void Reducer::prune_unreachable(NodeSet &node_set, RegionNode *entry) {
  const bool resumed = in_reduction && !literal_numbering;
  if (resumed && all_reachable) {
    if (check_numbering && !every_live_node_reached(node_set, entry)) {
      std::fprintf(stderr, "structure: internal error: a node the entry "
                           "does not reach was thought reachable\n");
      std::abort();
    }
    return;
  }
  // Code cut off during the analysis is kept for a fragment, with its
  // successors as they are before the removal strips them.
  const bool keep = keeps_cut_off_code() && nodes_built;
  std::vector<RegionNode *> cut_off;
  if (resumed && nodes_cut_off(node_set, entry, cut_off)) {
    if (check_numbering)
      check_cut_off(node_set, entry, cut_off);
    if (keep)
      for (RegionNode *q : cut_off)
        q->kept_succs = q->succs;
    for (RegionNode *q : cut_off)
      drop_unreachable(node_set, q, keep);
    set_all_reachable(true);
    return;
  }
  every_live_node_reached(node_set, entry);
  if (keep)
    for (RegionNode *q : node_set)
      if (!path_marked(q))
        q->kept_succs = q->succs;
  for (auto it = node_set.begin(); it != node_set.end();) {
    RegionNode *q = *it++; // step past q before it is erased
    if (!path_marked(q))
      drop_unreachable(node_set, q, keep);
  }
  set_all_reachable(true);
}

void Reducer::drop_unreachable(NodeSet &node_set, RegionNode *q, bool keep) {
  for (RegionNode *p : q->preds) {
    edge_changing(p, q);
    touch(p);
    p->succs.erase(q);
  }
  for (RegionNode *s : q->succs) {
    edge_changing(q, s);
    s->preds.erase(q);
  }
  unreachable_nodes.insert(q);
  if (keep)
    pending.insert(q);
  flag_membership(node_set, q, false);
  node_set.erase(q);
}

void Reducer::check_cut_off(const NodeSet &node_set, RegionNode *entry,
                            const std::vector<RegionNode *> &cut_off) {
  every_live_node_reached(node_set, entry);
  std::vector<RegionNode *> expected;
  for (RegionNode *q : node_set)
    if (!path_marked(q))
      expected.push_back(q);
  if (expected != cut_off) {
    std::fprintf(stderr, "structure: internal error: the nodes cut off "
                         "differ from a full reachability walk\n");
    std::abort();
  }
}

void Reducer::set_all_reachable(bool reachable) {
  all_reachable = reachable;
  cuts.clear();
  cuts_tracked = reachable;
}

// A cut whose target had been pruned already removed no edge of the live
// graph (the pruning took the edges into the target).
bool Reducer::pruned_before(const NodeSet &node_set, RegionNode *target) const {
  return !in_set(node_set, target) && target->parent == nullptr &&
         unreachable_nodes.count(target) != 0;
}

// When every live node was reachable and edges were removed since, a node is
// still reachable if the last removed edge on one of its old paths leads to a
// node that is still reachable: the rest of that path is whole. So it is
// enough that every removed edge's target is still reachable. Edges added
// since only add paths.
bool Reducer::cuts_left_all_reachable(const NodeSet &node_set,
                                      RegionNode *entry) {
  if (!cuts_tracked)
    return false;
  for (const auto &cut : cuts) {
    if (pruned_before(node_set, cut.second))
      continue;
    if (!in_set(node_set, cut.second) ||
        !reached_backwards(node_set, cut.second, entry))
      return false;
  }
  return true;
}

// By the same argument, a node the cuts cut off is reached from the target
// of a cut that is cut off itself, along nodes that are all cut off, and so
// none of them has a whole tree path. The nodes reached that way from such
// targets (the candidates) therefore hold every node cut off. A candidate
// with a live predecessor that is no candidate is still reachable (that
// predecessor is not cut off), and so is every candidate it reaches; the
// other candidates are cut off.
bool Reducer::nodes_cut_off(const NodeSet &node_set, RegionNode *entry,
                            std::vector<RegionNode *> &cut_off) {
  cut_off.clear();
  if (!cuts_tracked)
    return false;
  std::vector<RegionNode *> stack;
  for (const auto &cut : cuts) {
    if (pruned_before(node_set, cut.second))
      continue;
    if (!in_set(node_set, cut.second))
      return false;
    if (!reached_backwards(node_set, cut.second, entry))
      stack.push_back(cut.second);
  }
  // Candidates, marked with a fresh body stamp.
  ++body_stamp;
  std::vector<RegionNode *> candidates;
  for (RegionNode *target : stack)
    if (target->body_stamp != body_stamp) {
      target->body_stamp = body_stamp;
      candidates.push_back(target);
    }
  stack = candidates;
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    for (RegionNode *s : n->succs)
      if (s->body_stamp != body_stamp && in_set(node_set, s) &&
          !tree_path_whole(node_set, s, entry)) {
        s->body_stamp = body_stamp;
        candidates.push_back(s);
        stack.push_back(s);
      }
  }
  // Candidates still reached, marked with path marks.
  clear_path_marks();
  for (RegionNode *c : candidates)
    for (RegionNode *p : c->preds)
      if (p->body_stamp != body_stamp && in_set(node_set, p)) {
        mark_path(c);
        stack.push_back(c);
        break;
      }
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    for (RegionNode *s : n->succs)
      if (s->body_stamp == body_stamp && !path_marked(s)) {
        mark_path(s);
        stack.push_back(s);
      }
  }
  for (RegionNode *c : candidates)
    if (!path_marked(c))
      cut_off.push_back(c);
  std::sort(cut_off.begin(), cut_off.end(),
            [](const RegionNode *a, const RegionNode *b) {
              return a->number < b->number;
            });
  return true;
}

bool Reducer::in_walk_subtree(const RegionNode *v, const RegionNode *x) const {
  if (x->preorder < v->preorder)
    return false;
  if (v->postorder == 0)
    return true; // v is on the path: every node entered since is below it
  // The nodes finished while v was on the path are v and those below it.
  return x->preorder < v->preorder + (v->postorder - v->resume.finished_before);
}

// The tree path of a node the pass's walk has entered is made of edges of the
// graph as the pass started. Nodes leave only when the entry no longer
// reaches them, and edges go only where they are given up, pruned with such
// a node or merged into a region (which then stands for its members on the
// path). So the path stays whole unless it runs through the target of a
// tree edge given up in this pass, that is unless the node lies in the
// walk's subtree of such a target.
bool Reducer::tree_path_whole(const NodeSet &node_set, const RegionNode *node,
                              const RegionNode *entry) const {
  if (node == entry)
    return true;
  if (!in_set(node_set, node) || !visited_in_numbering(node))
    return false;
  for (const RegionNode *target : cut_tree_targets)
    if (!visited_in_numbering(target) || in_walk_subtree(target, node))
      return false;
  return true;
}

bool Reducer::reached_backwards(const NodeSet &node_set, RegionNode *target,
                                RegionNode *entry) {
  if (tree_path_whole(node_set, target, entry))
    return true;
  clear_path_marks();
  std::vector<RegionNode *> stack{target};
  mark_path(target);
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    for (RegionNode *p : n->preds) {
      if (path_marked(p) || !in_set(node_set, p))
        continue;
      if (tree_path_whole(node_set, p, entry))
        return true;
      mark_path(p);
      stack.push_back(p);
    }
  }
  return false;
}

// Leaves the nodes reached marked in `path_visited`.
bool Reducer::every_live_node_reached(const NodeSet &node_set,
                                      RegionNode *entry) {
  clear_path_marks();
  std::vector<RegionNode *> stack{entry};
  mark_path(entry);
  size_t reached = in_set(node_set, entry) ? 1 : 0;
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    for (RegionNode *s : n->succs)
      if (!path_marked(s) && in_set(node_set, s)) {
        mark_path(s);
        ++reached;
        stack.push_back(s);
      }
  }
  return reached == node_set.size();
}

// The path tests answer plain reachability: the marks only keep a node from
// being entered twice and are cleared before every test, so the order of the
// walk does not change the answer and an explicit stack serves.
bool Reducer::has_path(RegionNode *from, RegionNode *to,
                       const NodeSet &node_set, RegionNode *avoid) {
  examination_local = false;
  if (from == nullptr)
    return false;
  mark_path(from);
  if (from == avoid || to == avoid)
    return false;
  if (from == to)
    return true;
  return walk_reaches(from, to, node_set, avoid, nullptr, nullptr);
}

bool Reducer::has_path_without_edge(RegionNode *from, RegionNode *to,
                                    const NodeSet &node_set,
                                    RegionNode *cut_from, RegionNode *cut_to) {
  examination_local = false;
  mark_path(from);
  if (from == to)
    return true;
  return walk_reaches(from, to, node_set, nullptr, cut_from, cut_to);
}

// From the marked `from`, along `succs` through unmarked nodes of `node_set`,
// never entering `avoid` nor taking the edge `cut_from` -> `cut_to`.
bool Reducer::walk_reaches(RegionNode *from, RegionNode *to,
                           const NodeSet &node_set, RegionNode *avoid,
                           RegionNode *cut_from, RegionNode *cut_to) {
  std::vector<RegionNode *> stack{from};
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    for (RegionNode *s : n->succs) {
      if (s == avoid || path_marked(s) || !in_set(node_set, s))
        continue;
      if (n == cut_from && s == cut_to)
        continue; // the forbidden edge; s may still be reached otherwise
      if (s == to)
        return true;
      mark_path(s);
      stack.push_back(s);
    }
  }
  return false;
}

bool Reducer::reaches_avoiding_edge(const NodeSet &node_set, RegionNode *from,
                                    RegionNode *to, RegionNode *cut_from) {
  clear_path_marks();
  return has_path_without_edge(from, to, node_set, cut_from, to);
}

RegionNode *Reducer::root_above(RegionNode *node) {
  auto up = [](RegionNode *n) {
    return n->ancestor_hint != nullptr ? n->ancestor_hint : n->parent;
  };
  RegionNode *top = node;
  while (top->parent != nullptr)
    top = up(top);
  for (RegionNode *n = node; n != top && n->parent != top;) {
    RegionNode *next = up(n);
    n->ancestor_hint = top;
    n = next;
  }
  return top;
}

// The branches are those of every block under `from`, in block order, to a
// block under `to`, in the block's successor order. Only blocks with a branch
// into `to` contribute, so when `to` has fewer blocks they are found from its
// blocks' predecessors instead; a block is under a node with no parent when
// that node is the root above the block's leaf.
void Reducer::record_given_up_branches(RegionNode *from, RegionNode *to,
                                       bool record_on_target,
                                       bool record_globally) {
  if (!record_on_target && !record_globally)
    return;
  std::vector<ir::BlockHandle> sources;
  auto under = [this](RegionNode *node, ir::ConstBlockHandle block) {
    RegionNode *leaf = leaf_of(block);
    return leaf != nullptr && root_above(leaf) == node;
  };
  auto leaves_under = [](RegionNode *node, std::vector<RegionNode *> &found) {
    std::vector<RegionNode *> stack{node};
    while (!stack.empty()) {
      RegionNode *n = stack.back();
      stack.pop_back();
      if (!n->is_region)
        found.push_back(n);
      else
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
  };
  std::vector<RegionNode *> leaves;
  const bool roots = from->parent == nullptr && to->parent == nullptr;
  if (roots && to->leaf_count < from->leaf_count) {
    leaves_under(to, leaves);
    for (RegionNode *leaf : leaves)
      for (ir::BlockHandle p : leaf->block->predecessors)
        if (under(from, p))
          sources.push_back(p);
  } else {
    leaves_under(from, leaves);
    for (RegionNode *leaf : leaves)
      sources.push_back(leaf->block);
  }
  std::sort(sources.begin(), sources.end(), BlockIdOrder());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  BlockSet targets;
  if (!roots)
    collect_blocks(to, targets);
  for (ir::BlockHandle b : sources)
    for (ir::BlockHandle s : b->successors) {
      if (roots ? !under(to, s) : !targets.count(s))
        continue;
      if (record_globally)
        unstructured_branches.emplace_back(b, s);
      if (record_on_target)
        to->cut_edges_in.emplace_back(b, s);
    }
}

void Reducer::give_up_edge(RegionNode *from, RegionNode *to,
                           bool record_on_target, bool record_globally) {
  record_given_up_branches(from, to, record_on_target, record_globally);
  // The pair keeps the class of this pass's numbering after the edge is gone.
  const int edge = class_of(from, to);
  from->edge_class[to] = edge;
  if (!tree_intact || edge == TreeEdge) {
    if (all_reachable)
      set_all_reachable(true); // the cuts start from here
    all_reachable = false;     // the edge may have been the only way in
    cuts.emplace_back(from, to);
  }
  if (edge == TreeEdge) {
    tree_intact = false;
    cut_tree_targets.push_back(to);
  }
  edge_changing(from, to);
  touch(from);
  from->succs.erase(to);
  to->preds.erase(from);
  from->kept_succs.erase(to);
  if (edge == BackEdge) {
    to->has_loop_follow = false;
    to->loop_follow = nullptr;
  }
}

void Reducer::give_up_guarded_edge(RegionNode *from, RegionNode *to,
                                   bool record_on_target,
                                   bool record_globally) {
  const bool reachable = all_reachable;
  give_up_edge(from, to, record_on_target, record_globally);
  all_reachable = reachable;
}

void Reducer::collect_blocks(RegionNode *node, BlockSet &set) {
  std::vector<RegionNode *> stack{node};
  while (!stack.empty()) {
    RegionNode *n = stack.back();
    stack.pop_back();
    if (!n->is_region) {
      set.insert(n->block);
      continue;
    }
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
}

ir::BlockHandle Reducer::first_block_of(RegionNode *node) {
  while (node->is_region)
    node = node->entry;
  return node->block;
}

} // namespace analysis

} // namespace structure

// The region graph: building the leaves, pruning what the entry does not
// reach, the path tests, giving up an edge and the block helpers.
#include "StructuralAnalysis.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace analysis {

StructuralAnalysis::StructuralAnalysis(ir::ControlFlowGraph *cfg) : cfg(cfg) {}

RegionNode *StructuralAnalysis::new_node() {
  node_store.push_back(std::make_unique<RegionNode>());
  RegionNode *node = node_store.back().get();
  node->number = node_store.size() - 1;
  node->block = cfg->blocks_end();
  node->first_block = cfg->blocks_end();
  node->follow_block = cfg->blocks_end();
  return node;
}

void StructuralAnalysis::insert_node(NodeSet &node_set, RegionNode *node) {
  node_set.insert(node);
  if (&node_set == &nodes)
    node->in_nodes = true;
}

NodeSet::iterator StructuralAnalysis::erase_node(NodeSet &node_set,
                                                 NodeSet::iterator at) {
  if (&node_set == &nodes)
    (*at)->in_nodes = false;
  return node_set.erase(at);
}

RegionNode *StructuralAnalysis::leaf_of(ir::ConstBlockHandle block) const {
  auto found = block_nodes.find(&*block);
  return found == block_nodes.end() ? nullptr : found->second;
}

int StructuralAnalysis::preorder_of(const RegionNode *node) const {
  return visited_in_numbering(node) ? node->preorder : 0;
}

int StructuralAnalysis::postorder_of(const RegionNode *node) const {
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

bool StructuralAnalysis::visited_in_numbering(const RegionNode *node) const {
  return node->numbered_stamp == numbering_stamp;
}

void StructuralAnalysis::build_nodes(NodeSet &node_set) {
  for (ir::BlockHandle b = cfg->blocks_begin(); b != cfg->blocks_end(); ++b) {
    RegionNode *leaf = new_node();
    leaf->is_region = false;
    leaf->block = b;
    leaf->blocks.insert(b);
    insert_node(node_set, leaf);
    block_nodes[&*b] = leaf;
  }
  for (ir::BlockHandle b = cfg->blocks_begin(); b != cfg->blocks_end(); ++b) {
    RegionNode *leaf = block_nodes[&*b];
    for (ir::BlockHandle p : b->predecessors)
      leaf->preds.insert(block_nodes[&*p]);
    for (ir::BlockHandle s : b->successors)
      leaf->succs.insert(block_nodes[&*s]);
  }
  prune_unreachable(node_set, block_nodes[&*cfg->entry_block()]);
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
// was given up only where its target stays reachable.
void StructuralAnalysis::prune_unreachable(NodeSet &node_set,
                                           RegionNode *entry) {
  if (in_reduction && !literal_numbering && all_reachable) {
    if (check_numbering && !every_live_node_reached(node_set, entry)) {
      std::fprintf(stderr, "structure: internal error: a node the entry "
                           "does not reach was thought reachable\n");
      std::abort();
    }
    return;
  }
  every_live_node_reached(node_set, entry);
  // Code cut off during the analysis is kept for a fragment, with its
  // successors as they are before the removal strips them.
  const bool keep = fragments_mode && nodes_built;
  if (keep)
    for (RegionNode *q : node_set)
      if (!path_marked(q))
        q->kept_succs = q->succs;
  for (auto it = node_set.begin(); it != node_set.end();) {
    RegionNode *q = *it;
    if (path_marked(q)) {
      ++it;
      continue;
    }
    for (RegionNode *p : q->preds) {
      touch(p);
      p->succs.erase(q);
    }
    for (RegionNode *s : q->succs)
      s->preds.erase(q);
    unreachable_nodes.insert(q);
    if (keep)
      pending.insert(q);
    it = erase_node(node_set, it);
  }
  all_reachable = true;
}

// Leaves the nodes reached marked in `path_visited`.
bool StructuralAnalysis::every_live_node_reached(const NodeSet &node_set,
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
bool StructuralAnalysis::has_path(RegionNode *from, RegionNode *to,
                                  const NodeSet &node_set, RegionNode *avoid) {
  if (from == nullptr)
    return false;
  mark_path(from);
  if (from == avoid || to == avoid)
    return false;
  if (from == to)
    return true;
  return walk_reaches(from, to, node_set, avoid, nullptr, nullptr);
}

bool StructuralAnalysis::has_path_without_edge(RegionNode *from, RegionNode *to,
                                               const NodeSet &node_set,
                                               RegionNode *cut_from,
                                               RegionNode *cut_to) {
  mark_path(from);
  if (from == to)
    return true;
  return walk_reaches(from, to, node_set, nullptr, cut_from, cut_to);
}

// From the marked `from`, along `succs` through unmarked nodes of `node_set`,
// never entering `avoid` nor taking the edge `cut_from` -> `cut_to`.
bool StructuralAnalysis::walk_reaches(RegionNode *from, RegionNode *to,
                                      const NodeSet &node_set,
                                      RegionNode *avoid, RegionNode *cut_from,
                                      RegionNode *cut_to) {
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

bool StructuralAnalysis::reaches_avoiding_edge(const NodeSet &node_set,
                                               RegionNode *from, RegionNode *to,
                                               RegionNode *cut_from) {
  clear_path_marks();
  return has_path_without_edge(from, to, node_set, cut_from, to);
}

void StructuralAnalysis::give_up_edge(RegionNode *from, RegionNode *to,
                                      bool record_on_target,
                                      bool record_globally) {
  BlockSet sources;
  BlockSet targets;
  collect_blocks(from, sources);
  collect_blocks(to, targets);
  for (ir::BlockHandle b : sources)
    for (ir::BlockHandle s : b->successors) {
      if (!targets.count(s))
        continue;
      if (record_globally)
        unstructured_branches.emplace_back(b, s);
      if (record_on_target)
        to->cut_edges_in.emplace_back(b, s);
    }
  // The pair keeps the class of this pass's numbering after the edge is gone.
  const int edge = class_of(from, to);
  from->edge_class[to] = edge;
  if (!tree_intact || edge == TreeEdge)
    all_reachable = false; // the edge may have been the only way in
  if (edge == TreeEdge)
    tree_intact = false;
  touch(from);
  from->succs.erase(to);
  to->preds.erase(from);
  from->kept_succs.erase(to);
  if (edge == BackEdge) {
    to->has_loop_follow = false;
    to->loop_follow = nullptr;
  }
}

void StructuralAnalysis::give_up_guarded_edge(RegionNode *from, RegionNode *to,
                                              bool record_on_target,
                                              bool record_globally) {
  const bool reachable = all_reachable;
  give_up_edge(from, to, record_on_target, record_globally);
  all_reachable = reachable;
}

void StructuralAnalysis::collect_blocks(RegionNode *node, BlockSet &set) {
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

ir::BlockHandle StructuralAnalysis::first_block_of(RegionNode *node) {
  while (node->is_region)
    node = node->entry;
  return node->block;
}

} // namespace analysis

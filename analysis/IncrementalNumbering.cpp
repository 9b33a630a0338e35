// The resumable depth-first numbering that the reduction uses by default.
//
// A pass ends at its first change, and a change is local: it alters the
// successor sets of a few nodes. The walk of the new graph is the walk of the
// old one up to the moment the old walk entered the first node whose
// successors differ (every earlier step read the same sets, so it took the
// same decisions): up to that moment every node keeps its pre-order number,
// every node finished keeps its post-order number, and every edge met keeps
// its class. So instead of renumbering from the entry node, each pass rolls
// the walk back to that moment and resumes it from there, lazily: only as far
// as the driver asks for post-order positions or a recogniser asks for the
// class of an edge not met yet.
//
// While a pass changes the graph, the walk must keep seeing the graph as it
// stood when the pass started (the full renumbering is made before any
// change). `touch` saves a node's successors before they first change in the
// pass and the walk reads the saved set.
//
// An edge class asked for before the walk has met the edge is derived from
// the walk's present state where the outcome is already fixed (a finished
// target, or a target on the walk's path), and otherwise the walk is advanced
// until it is. `check_numbering` compares every number and class handed out
// with a full renumbering kept beside it.
#include "StructuralAnalysis.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace analysis {

namespace {

[[noreturn]] void numbering_mismatch(const char *what) {
  std::fprintf(stderr,
               "structure: internal error: resumed numbering differs "
               "from a full renumbering (%s)\n",
               what);
  std::abort();
}

int stored_class(const RegionNode *from, const RegionNode *to) {
  auto found = from->edge_class.find(to);
  return found == from->edge_class.end() ? TreeEdge : found->second;
}

} // namespace

void StructuralAnalysis::touch(RegionNode *node) {
  if (node->touch_stamp == static_cast<uint64_t>(pass_count))
    return;
  node->touch_stamp = pass_count;
  node->saved_succs = node->succs;
  touched.push_back(node);
}

const NodeSet &
StructuralAnalysis::numbering_succs(const RegionNode *node) const {
  return node->touch_stamp == static_cast<uint64_t>(pass_count)
             ? node->saved_succs
             : node->succs;
}

bool StructuralAnalysis::numbering_finished(const RegionNode *node) const {
  return visited_in_numbering(node) && node->postorder != 0;
}

void StructuralAnalysis::enter_numbering(RegionNode *node, RegionNode *parent) {
  node->numbered_stamp = numbering_stamp;
  node->preorder = ++preorder_count;
  node->postorder = 0;
  node->dfs_parent = parent;
  node->dfs_cursor = nullptr;
  node->finished_before = postorder_count;
  preorder_node.push_back(node);
  dfs_stack.push_back(node);
}

// One step of the walk: take the next successor of the node on top of the
// stack, or finish that node. False when the walk is complete.
bool StructuralAnalysis::numbering_step() {
  if (dfs_stack.empty())
    return false;
  RegionNode *n = dfs_stack.back();
  const NodeSet &succs = numbering_succs(n);
  auto next = n->dfs_cursor == nullptr ? succs.begin()
                                       : succs.upper_bound(n->dfs_cursor);
  if (next == succs.end()) {
    n->postorder = ++postorder_count;
    postorder_node.push_back(n);
    dfs_stack.pop_back();
    if (!dfs_stack.empty())
      dfs_stack.back()->edge_class[n] = TreeEdge; // the edge it was entered by
    return true;
  }
  RegionNode *s = *next;
  n->dfs_cursor = s;
  if (!visited_in_numbering(s)) {
    enter_numbering(s, n); // tree edge, classified when s is finished
    return true;
  }
  int edge;
  if (n->preorder < s->preorder)
    edge = ForwardEdge;
  else if (s->postorder == 0 || n->preorder == s->preorder)
    edge = BackEdge;
  else
    edge = CrossEdge;
  n->edge_class[s] = edge;
  return true;
}

void StructuralAnalysis::begin_pass_numbering(NodeSet &node_set,
                                              RegionNode *entry) {
  if (literal_numbering) {
    reset_numbering();
    number_nodes(node_set, entry);
  } else {
    // The earliest-entered node whose successors changed since the walk
    // read them.
    int resume = INT_MAX;
    if (!dfs_started || dfs_root != entry)
      resume = 1;
    for (RegionNode *x : touched)
      if (visited_in_numbering(x) && x->succs != x->saved_succs &&
          x->preorder < resume)
        resume = x->preorder;
    touched.clear();
    if (resume == 1) {
      reset_numbering();
      preorder_node.assign(1, nullptr);
      dfs_stack.clear();
      dfs_root = entry;
      dfs_started = true;
      enter_numbering(entry, nullptr);
    } else if (resume != INT_MAX) {
      roll_back_numbering(resume);
    }
  }
  tree_intact = true;
  if (check_numbering)
    check_full_numbering(entry);
}

// Restores the walk to the moment just before it entered the node with
// pre-order number `preorder_number`. Costs what the walk did after that
// moment.
void StructuralAnalysis::roll_back_numbering(int preorder_number) {
  RegionNode *x = preorder_node[preorder_number];
  for (int i = preorder_number; i <= preorder_count; ++i)
    preorder_node[i]->numbered_stamp = 0;
  preorder_node.resize(preorder_number);
  preorder_count = preorder_number - 1;
  // Nodes entered before the moment and finished after it were x's
  // ancestors: they go back onto the walk's path.
  const int kept = x->finished_before;
  for (int i = kept + 1; i <= postorder_count; ++i)
    if (postorder_node[i]->preorder < preorder_number)
      postorder_node[i]->postorder = 0;
  postorder_node.resize(kept + 1);
  postorder_count = kept;

  while (!dfs_stack.empty() && dfs_stack.back()->preorder >= preorder_number)
    dfs_stack.pop_back();
  // The nodes still on the stack are the oldest of x's ancestors; push the
  // rest of them back, each with its cursor on the child towards x.
  RegionNode *top = dfs_stack.empty() ? nullptr : dfs_stack.back();
  std::vector<RegionNode *> path;
  for (RegionNode *a = x->dfs_parent; a != top; a = a->dfs_parent)
    path.push_back(a);
  RegionNode *child = x;
  for (RegionNode *a : path) {
    a->dfs_cursor = child;
    child = a;
  }
  if (top != nullptr)
    top->dfs_cursor = child;
  for (auto a = path.rbegin(); a != path.rend(); ++a)
    dfs_stack.push_back(*a);
  // x's parent has not taken x yet.
  RegionNode *parent = x->dfs_parent;
  const NodeSet &succs = parent->succs;
  auto at = succs.find(x);
  parent->dfs_cursor = at == succs.begin() ? nullptr : *std::prev(at);
}

bool StructuralAnalysis::numbered_position(int position) {
  if (!literal_numbering)
    while (postorder_count < position && numbering_step()) {
    }
  if (check_numbering)
    check_position(position);
  return position <= postorder_count;
}

void StructuralAnalysis::complete_numbering() {
  if (literal_numbering)
    return;
  while (numbering_step()) {
  }
}

int StructuralAnalysis::class_of(const RegionNode *from, const RegionNode *to) {
  const bool resumed = !literal_numbering && dfs_started;
  const int edge =
      resumed ? resumed_class_of(from, to) : stored_class(from, to);
  if (check_numbering)
    check_class(from, to, edge);
  return edge;
}

int StructuralAnalysis::resumed_class_of(const RegionNode *v,
                                         const RegionNode *x) {
  for (;;) {
    if (!numbering_succs(v).count(const_cast<RegionNode *>(x)))
      return stored_class(v, x); // no edge when the pass started
    if (numbering_finished(v))
      return stored_class(v, x); // every edge out of v has been met
    if (visited_in_numbering(v)) {
      // v is on the walk's path.
      const RegionNode *c = v->dfs_cursor;
      if (c != nullptr && x->number < c->number)
        return stored_class(v, x); // met already
      if (c == x) {
        if (visited_in_numbering(x) && x->postorder == 0 && x->dfs_parent == v)
          return TreeEdge; // being walked; classified on its return
        return stored_class(v, x);
      }
      // Not met yet; fixed already unless x is still unvisited.
      if (numbering_finished(x))
        return v->preorder < x->preorder ? ForwardEdge : CrossEdge;
      if (visited_in_numbering(x))
        return v->preorder < x->preorder ? ForwardEdge : BackEdge;
    }
    if (!numbering_step())
      return stored_class(v, x); // the entry node does not reach v
  }
}

// --- Checking against a full renumbering -----------------------------------

void StructuralAnalysis::check_full_numbering(RegionNode *entry) {
  check_postorder_node.assign(1, nullptr);
  check_numbers.clear();
  int pre = 0;
  int post = 0;
  struct Frame {
    RegionNode *node;
    NodeSet::const_iterator next;
  };
  std::vector<Frame> stack;
  check_numbers[entry] = {++pre, 0};
  stack.push_back({entry, entry->succs.begin()});
  while (!stack.empty()) {
    Frame &frame = stack.back();
    RegionNode *n = frame.node;
    if (frame.next == n->succs.end()) {
      check_numbers[n].second = ++post;
      check_postorder_node.push_back(n);
      stack.pop_back();
      if (!stack.empty()) {
        check_classes[{stack.back().node->number, n->number}] = TreeEdge;
        ++stack.back().next;
      }
      continue;
    }
    RegionNode *s = *frame.next;
    auto found = check_numbers.find(s);
    if (found == check_numbers.end()) {
      check_numbers[s] = {++pre, 0};
      stack.push_back({s, s->succs.begin()});
      continue;
    }
    const int n_pre = check_numbers[n].first;
    const auto [s_pre, s_post] = found->second;
    int edge;
    if (n_pre < s_pre)
      edge = ForwardEdge;
    else if (s_post == 0 || n_pre == s_pre)
      edge = BackEdge;
    else
      edge = CrossEdge;
    check_classes[{n->number, s->number}] = edge;
    ++frame.next;
  }
}

void StructuralAnalysis::check_position(int position) const {
  const int full = static_cast<int>(check_postorder_node.size()) - 1;
  if ((position <= postorder_count) != (position <= full))
    numbering_mismatch("number of nodes");
  if (position <= postorder_count &&
      postorder_node[position] != check_postorder_node[position])
    numbering_mismatch("post-order sequence");
}

void StructuralAnalysis::check_class(const RegionNode *from,
                                     const RegionNode *to, int edge) const {
  auto found = check_classes.find({from->number, to->number});
  const int expected = found == check_classes.end() ? TreeEdge : found->second;
  if (edge != expected)
    numbering_mismatch("edge class");
}

} // namespace analysis

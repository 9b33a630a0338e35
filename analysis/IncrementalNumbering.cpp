// The resumable depth-first numbering that the reduction uses by default.
//
// Why resuming gives the numbers and classes of a full renumbering:
//
// 1. The walk is a deterministic sequence of steps, each of which reads one
//    node's successor set (the next successor after its cursor) and whether
//    that successor was visited. Two walks over graphs that agree on every
//    successor set the walk reads take the same steps.
// 2. A pass changes successor sets only through `touch`ed nodes: the sources
//    of given-up edges, the outside predecessors of collapsed members, the
//    predecessors of pruned nodes, a header whose loop follow is hidden and
//    restored. Members and pruned nodes keep their own sets; new regions are
//    reached only through changed sets of their predecessors.
// 3. A step of node x asks for x's next successor after its cursor (the
//    last one it took). With d the first node, in creation order, that is in
//    one of x's sets (as the walk read it, and as it is now) and not in the
//    other, the first step of x that answers differently from the two sets
//    is the one whose cursor is the last old successor before d (or none, for
//    its first step). Let M be the earliest
//    such step over all changed nodes. Up to M the walk read only answers
//    that are unchanged, so by 1 the new walk takes the same steps up to M:
//    the same nodes entered with the same pre-order numbers, the same nodes
//    finished with the same post-order numbers, the same edges met with the
//    same classes. If the entry node was replaced, nothing is shared.
// 4. The state at M is recovered from the later one. Between M and the next
//    event of the walk (x entering its next tree child at or after d, or x
//    finishing) lie only x's steps over edges to nodes visited already, which
//    change no count; so at M the walk had entered and finished as many
//    nodes as just before that event, with x on top of the stack. Nodes
//    entered after it are forgotten, nodes finished after it but entered
//    before it are x and its ancestors and go back on the stack, each with
//    its cursor on its child towards x, and x with its cursor before d.
//    Moments of different nodes are ordered by the two counts, which only
//    grow, and between two of their changes only the top node steps. The
//    cost is the work the walk did after M.
// 5. The walk then continues lazily, only as far as the driver asks for
//    post-order positions. Classes already stored before that moment are the
//    ones a full renumbering would store again (by 3).
// 6. While a pass changes the graph the walk must still see the graph as the
//    pass started: `touch` saves a node's successors before their first
//    change and the walk reads the saved set.
// 7. A class asked for an edge the walk has not met yet is derived from the
//    walk's state where it is already fixed: a finished source has met all
//    its edges; for a source on the stack, a target met later than its
//    cursor is a forward edge when it was entered after the source and
//    otherwise a cross edge (finished target) or a back edge (target on the
//    stack, an ancestor). In every other case the walk advances a step at
//    a time until one of these holds; a source the finished walk never
//    entered is unreachable and keeps its stored class. A source not entered
//    yet, with a finished target, needs no steps when every node live at the
//    pass start was reachable then: the walk will enter the source after the
//    target finished, so the edge is a cross edge. An edge that is no edge
//    of the pass-start graph keeps the class it last received. `give_up_edge`
//    stores the class of the edge it removes, so the pair keeps it as a full
//    renumbering would leave it.
// 8. A full renumbering classifies every edge the entry node reaches, even
//    edges no recogniser asks about. That matters only for an edge whose
//    source stops being reachable in this pass and stays live (its class
//    then stays for good); the driver completes the walk in exactly that
//    case.
//
// `check_numbering` compares every number and class handed out with a full
// renumbering kept beside it.
#include "Reducer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace structure {

namespace analysis {

namespace {

[[noreturn]] void numbering_mismatch(const char *what) {
  std::fprintf(stderr,
               "structure: internal error: resumed numbering differs "
               "from a full renumbering (%s)\n",
               what);
  std::abort();
}

} // namespace

int Reducer::stored_class(const RegionNode *from, const RegionNode *to) {
  auto found = from->edge_class.find(to);
  return found == from->edge_class.end() ? TreeEdge : found->second;
}

void Reducer::touch(RegionNode *node) {
  ResumeMarks &marks = node->resume;
  if (marks.touch_stamp == static_cast<uint64_t>(pass_count))
    return;
  marks.touch_stamp = pass_count;
  marks.saved_succs = node->succs;
  touched.push_back(node);
}

const NeighbourSet &Reducer::numbering_succs(const RegionNode *node) const {
  const ResumeMarks &marks = node->resume;
  return marks.touch_stamp == static_cast<uint64_t>(pass_count)
             ? marks.saved_succs
             : node->succs;
}

bool Reducer::numbering_finished(const RegionNode *node) const {
  return visited_in_numbering(node) && node->postorder != 0;
}

void Reducer::enter_numbering(RegionNode *node, RegionNode *parent) {
  node->numbered_stamp = numbering_stamp;
  node->preorder = ++preorder_count;
  node->postorder = 0;
  ResumeMarks &marks = node->resume;
  marks.dfs_parent = parent;
  marks.dfs_cursor = nullptr;
  marks.finished_before = postorder_count;
  preorder_node.push_back(node);
  dfs_stack.push_back(node);
}

// One step of the walk: take the next successor of the node on top of the
// stack, or finish that node. False when the walk is complete.
bool Reducer::numbering_step() {
  if (dfs_stack.empty())
    return false;
  RegionNode *n = dfs_stack.back();
  const NeighbourSet &succs = numbering_succs(n);
  RegionNode *&cursor = n->resume.dfs_cursor;
  auto next = cursor == nullptr ? succs.begin() : succs.upper_bound(cursor);
  if (next == succs.end()) {
    n->postorder = ++postorder_count;
    postorder_node.push_back(n);
    dfs_stack.pop_back();
    if (!dfs_stack.empty())
      dfs_stack.back()->edge_class[n] = TreeEdge; // the edge it was entered by
    return true;
  }
  RegionNode *s = *next;
  cursor = s;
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

void Reducer::begin_pass_numbering(NodeSet &node_set, RegionNode *entry) {
  if (literal_numbering) {
    reset_numbering();
    number_nodes(node_set, entry);
  } else {
    // The earliest moment at which the walk read a successor set that has
    // changed since.
    Moment earliest;
    const bool restart = !dfs_started || dfs_root != entry;
    if (!restart)
      for (RegionNode *x : touched) {
        Moment at;
        if (divergence(x, at) &&
            (!earliest.valid || at.time() < earliest.time()))
          earliest = at;
      }
    touched.clear();
    if (restart) {
      reset_numbering();
      preorder_node.assign(1, nullptr);
      dfs_stack.clear();
      dfs_root = entry;
      dfs_started = true;
      enter_numbering(entry, nullptr);
    } else if (earliest.valid) {
      roll_back_to(earliest);
    }
  }
  tree_intact = true;
  cut_tree_targets.clear();
  numbered_set = &node_set;
  if (settled.size() > static_cast<size_t>(postorder_count) + 1)
    settled.resize(postorder_count + 1);
  walk_enters_every_live_node = all_reachable;
  if (check_numbering)
    check_full_numbering(entry);
}

// The first step of x's that reads a different answer from the new set than
// from the one the walk read: with d the first node (in creation order) in
// one set and not the other, the step that asked for x's next successor
// after the last old one before d. Only non-tree steps of x lie between that
// step and the next event of the walk (x entering its next tree child at or
// after d, or x finishing), and they change no count, so the moment is just
// before that event, with x on top of the stack and its cursor before d.
bool Reducer::divergence(RegionNode *x, Moment &at) const {
  if (!visited_in_numbering(x))
    return false; // the walk has not read x's set yet
  const NeighbourSet &old_set = x->resume.saved_succs;
  const NeighbourSet &new_set = x->succs;
  if (old_set == new_set)
    return false;
  // Past the successors both sets begin with, `o` is the first old one not
  // before d, the answer of the first step that differs.
  auto o = old_set.begin();
  auto n = new_set.begin();
  while (o != old_set.end() && n != new_set.end() && *o == *n) {
    ++o;
    ++n;
  }
  const RegionNode *before = o == old_set.begin() ? nullptr : *std::prev(o);
  const bool finished = x->postorder != 0;
  if (!finished) {
    const RegionNode *c = x->resume.dfs_cursor;
    if (o == old_set.end() || c == nullptr || c->number < (*o)->number)
      return false; // the walk has not made that step yet
  }
  // The next tree child of x at or after d.
  for (auto t = o; t != old_set.end(); ++t) {
    const RegionNode *child = *t;
    if (visited_in_numbering(child) && child->resume.dfs_parent == x &&
        child->preorder > x->preorder) {
      at = Moment{true, child->preorder - 1, child->resume.finished_before, x,
                  const_cast<RegionNode *>(before)};
      return true;
    }
  }
  if (!finished) {
    // x took that step and no child since: x is on top of the stack, and
    // the moment is now.
    at = Moment{true, preorder_count, postorder_count, x,
                const_cast<RegionNode *>(before)};
    return true;
  }
  // None: x's finishing, after all of its descendants.
  const int descendants = x->postorder - 1 - x->resume.finished_before;
  at = Moment{true, x->preorder + descendants, x->postorder - 1, x,
              const_cast<RegionNode *>(before)};
  return true;
}

// Restores the walk to moment `at`: the first `at.entered` nodes entered,
// the first `at.finished` finished, `at.top` on top of the stack with its
// ancestors below it, and its cursor `at.cursor`. Costs what the walk did
// after that moment.
void Reducer::roll_back_to(const Moment &at) {
  for (int i = at.entered + 1; i <= preorder_count; ++i)
    preorder_node[i]->numbered_stamp = 0;
  preorder_node.resize(at.entered + 1);
  preorder_count = at.entered;
  for (int i = at.finished + 1; i <= postorder_count; ++i)
    if (postorder_node[i]->preorder <= at.entered &&
        visited_in_numbering(postorder_node[i]))
      postorder_node[i]->postorder = 0;
  postorder_node.resize(at.finished + 1);
  postorder_count = at.finished;

  while (!dfs_stack.empty() && !visited_in_numbering(dfs_stack.back()))
    dfs_stack.pop_back();
  // The nodes still on the stack are the oldest of the top's ancestors; push
  // the rest of them back, each with its cursor on the child towards it.
  RegionNode *top = dfs_stack.empty() ? nullptr : dfs_stack.back();
  std::vector<RegionNode *> path;
  for (RegionNode *a = at.top; a != top; a = a->resume.dfs_parent)
    path.push_back(a);
  for (size_t i = 1; i < path.size(); ++i)
    path[i]->resume.dfs_cursor = path[i - 1];
  if (top != nullptr && !path.empty())
    top->resume.dfs_cursor = path.back();
  for (auto a = path.rbegin(); a != path.rend(); ++a)
    dfs_stack.push_back(*a);
  at.top->resume.dfs_cursor = at.cursor;
}

bool Reducer::numbered_position(int position) {
  if (!literal_numbering)
    while (postorder_count < position && numbering_step()) {
    }
  if (check_numbering)
    check_position(position);
  return position <= postorder_count;
}

void Reducer::complete_numbering() {
  if (literal_numbering)
    return;
  while (numbering_step()) {
  }
}

int Reducer::class_of(const RegionNode *from, const RegionNode *to) {
  const bool resumed = !literal_numbering && dfs_started;
  const int edge =
      resumed ? resumed_class_of(from, to) : stored_class(from, to);
  if (check_numbering)
    check_class(from, to, edge);
  return edge;
}

int Reducer::resumed_class_of(const RegionNode *v, const RegionNode *x) {
  for (;;) {
    if (!numbering_succs(v).count(const_cast<RegionNode *>(x)))
      return stored_class(v, x); // no edge when the pass started
    if (numbering_finished(v))
      return stored_class(v, x); // every edge out of v has been met
    if (visited_in_numbering(v)) {
      // v is on the walk's path.
      const RegionNode *c = v->resume.dfs_cursor;
      if (c != nullptr && x->number < c->number)
        return stored_class(v, x); // met already
      if (c == x) {
        if (visited_in_numbering(x) && x->postorder == 0 &&
            x->resume.dfs_parent == v)
          return TreeEdge; // being walked; classified on its return
        return stored_class(v, x);
      }
      // Not met yet; fixed already unless x is still unvisited.
      if (numbering_finished(x))
        return v->preorder < x->preorder ? ForwardEdge : CrossEdge;
      if (visited_in_numbering(x))
        return v->preorder < x->preorder ? ForwardEdge : BackEdge;
    } else if (walk_enters_every_live_node && numbering_finished(x) &&
               in_set(*numbered_set, v)) {
      // v will be entered after x finished: a cross edge.
      return CrossEdge;
    }
    if (!numbering_step())
      return stored_class(v, x); // the entry node does not reach v
  }
}

// --- Checking against a full renumbering -----------------------------------

void Reducer::check_full_numbering(RegionNode *entry) {
  check_postorder_node.assign(1, nullptr);
  check_numbers.clear();
  int pre = 0;
  int post = 0;
  struct Frame {
    RegionNode *node;
    NeighbourSet::const_iterator next;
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

void Reducer::check_position(int position) const {
  const int full = static_cast<int>(check_postorder_node.size()) - 1;
  if ((position <= postorder_count) != (position <= full))
    numbering_mismatch("number of nodes");
  if (position <= postorder_count &&
      postorder_node[position] != check_postorder_node[position])
    numbering_mismatch("post-order sequence");
}

void Reducer::check_class(const RegionNode *from, const RegionNode *to,
                          int edge) const {
  auto found = check_classes.find({from->number, to->number});
  const int expected = found == check_classes.end() ? TreeEdge : found->second;
  if (edge != expected)
    numbering_mismatch("edge class");
}

} // namespace analysis

} // namespace structure

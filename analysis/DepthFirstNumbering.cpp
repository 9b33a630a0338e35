// Depth-first numbering of the region graph: pre- and post-order numbers, the
// post-order sequence the driver walks, and the class of every edge met.
#include "Reducer.h"

namespace structure {

namespace analysis {

void Reducer::reset_numbering() {
  ++numbering_stamp;
  settled.clear();
  postorder_node.assign(1, nullptr);
  preorder_count = 0;
  postorder_count = 0;
}

// An explicit stack of (node, next successor) frames visits exactly as the
// recursive walk would: a tree edge is classified when the walk returns from
// its target, every other edge when it is met.
void Reducer::number_nodes(NodeSet &node_set, RegionNode *node) {
  (void)node_set; // live nodes' successors are live: the walk needs no test
  struct Frame {
    RegionNode *node;
    NeighbourSet::iterator next;
  };
  auto enter = [this](RegionNode *n) {
    n->numbered_stamp = numbering_stamp;
    n->preorder = ++preorder_count;
    n->postorder = 0;
  };
  std::vector<Frame> stack;
  enter(node);
  stack.push_back({node, node->succs.begin()});
  while (!stack.empty()) {
    Frame &frame = stack.back();
    RegionNode *n = frame.node;
    if (frame.next == n->succs.end()) {
      // Finished: every successor has been handled.
      n->postorder = ++postorder_count;
      postorder_node.push_back(n);
      stack.pop_back();
      if (!stack.empty()) {
        Frame &parent = stack.back();
        parent.node->edge_class[n] = TreeEdge;
        ++parent.next;
      }
      continue;
    }
    RegionNode *s = *frame.next;
    if (!visited_in_numbering(s)) {
      // Tree edge: descend; the edge is classified on return.
      enter(s);
      stack.push_back({s, s->succs.begin()});
      continue;
    }
    int edge;
    if (n->preorder < s->preorder)
      edge = ForwardEdge; // to a node numbered later below n
    else if (s->postorder == 0 || n->preorder == s->preorder)
      edge = BackEdge; // to a node on the current path, or a self-loop
    else
      edge = CrossEdge; // to a finished node in another subtree
    n->edge_class[s] = edge;
    ++frame.next;
  }
}

} // namespace analysis

} // namespace structure

// Edge lookups of a block (by kind and by neighbour) and the edits of a
// finished graph: erasing edges and blocks, dividing an edge or a block and
// duplicating a block. Every edit keeps the four adjacency vectors of each
// block consistent with the edge list.
#include "ControlFlowGraph.h"

#include <algorithm>
#include <iterator>

namespace structure {

namespace ir {

namespace {

// First entry of `edges` of the given type; works on const and non-const
// vectors alike.
template <typename Edges> auto first_of_type(Edges &edges, int32_t type) {
  return std::find_if(edges.begin(), edges.end(),
                      [type](const EdgeHandle &e) { return e->type == type; });
}

// `to` may be a plain or a const handle; converting the tail to the const kind lets one template
// serve both. The comparison is by block identity, not by label or id, and the result is the end
// of `edges` when nothing matches.
template <typename Edges, typename Block>
auto first_with_tail(Edges &edges, const Block &to) {
  return std::find_if(edges.begin(), edges.end(), [&to](const EdgeHandle &e) {
    return ConstBlockHandle(e->tail) == to;
  });
}

template <typename Edges, typename Block>
auto first_with_head(Edges &edges, const Block &from) {
  return std::find_if(edges.begin(), edges.end(), [&from](const EdgeHandle &e) {
    return ConstBlockHandle(e->head) == from;
  });
}

std::string no_fallthrough_message(const BasicBlock &block) {
  return "No fallthrough edge in block " + block.label;
}

std::string no_branch_message(const BasicBlock &block) {
  return "No branch edge in block " + block.label;
}

std::string no_edge_message(const BasicBlock &from, const BasicBlock &to) {
  return "No edge from " + from.label + " to " + to.label;
}

} // namespace

// --- Lookups --------------------------------------------------------------

EdgeHandle BasicBlock::fallthrough_edge() {
  auto position = first_of_type(out_edges, Edge::FallThrough);
  if (position == out_edges.end())
    consistency_failure(158, no_fallthrough_message(*this), "false");
  return *position;
}

ConstEdgeHandle BasicBlock::fallthrough_edge() const {
  auto position = first_of_type(out_edges, Edge::FallThrough);
  if (position == out_edges.end())
    consistency_failure(169, no_fallthrough_message(*this), "false");
  return *position;
}

bool BasicBlock::has_fallthrough_exit() const {
  return first_of_type(out_edges, Edge::FallThrough) != out_edges.end();
}

EdgeHandle BasicBlock::branch_edge() {
  auto position = first_of_type(out_edges, Edge::Branch);
  if (position == out_edges.end())
    consistency_failure(188, no_branch_message(*this), "false");
  return *position;
}

ConstEdgeHandle BasicBlock::branch_edge() const {
  auto position = first_of_type(out_edges, Edge::Branch);
  if (position == out_edges.end())
    consistency_failure(198, no_branch_message(*this), "false");
  return *position;
}

bool BasicBlock::has_branch_exit() const {
  return first_of_type(out_edges, Edge::Branch) != out_edges.end();
}

// The type is ignored: with a branch and a fall-through edge to the same block, the one added
// first is returned. `to` must refer to a real block, because the failure message reads its label.
EdgeHandle BasicBlock::edge_to(BlockHandle to) {
  auto position = first_with_tail(out_edges, to);
  if (position == out_edges.end())
    consistency_failure(216, no_edge_message(*this, *to), "false");
  return *position;
}

ConstEdgeHandle BasicBlock::edge_to(ConstBlockHandle to) const {
  auto position = first_with_tail(out_edges, to);
  if (position == out_edges.end())
    consistency_failure(227, no_edge_message(*this, *to), "false");
  return *position;
}

// The position points into the vector itself, so adding or erasing an edge at this block can
// invalidate it.
EdgePointerVector::iterator BasicBlock::in_edge_position(BlockHandle from) {
  return first_with_head(in_edges, from);
}

EdgePointerVector::const_iterator
BasicBlock::in_edge_position(ConstBlockHandle from) const {
  return first_with_head(in_edges, from);
}

EdgePointerVector::iterator BasicBlock::out_edge_position(BlockHandle to) {
  return first_with_tail(out_edges, to);
}

EdgePointerVector::const_iterator
BasicBlock::out_edge_position(ConstBlockHandle to) const {
  return first_with_tail(out_edges, to);
}

// --- Edits ----------------------------------------------------------------

EdgeHandle ControlFlowGraph::erase_edge(EdgeHandle edge) {
  // The references stay good throughout, as only edge records are removed. The edge itself is
  // erased last, because its head and tail are read until then.
  BasicBlock &head = *edge->head;
  BasicBlock &tail = *edge->tail;

  auto out = std::find(head.out_edges.begin(), head.out_edges.end(), edge);
  if (out == head.out_edges.end())
    assertion_failure(338, "out != edge->head->out_edges.end()");
  head.out_edges.erase(out);

  auto in = std::find(tail.in_edges.begin(), tail.in_edges.end(), edge);
  if (in == tail.in_edges.end())
    assertion_failure(343, "in != edge->tail->in_edges.end()");
  tail.in_edges.erase(in);

  // With parallel edges this removes the first equal entry, which need not
  // sit at the index the edge had in `out_edges` / `in_edges`.
  auto successor =
      std::find(head.successors.begin(), head.successors.end(), edge->tail);
  if (successor == head.successors.end())
    assertion_failure(348, "head != edge->head->successors.end()");
  // Edges e1 to B, e2 to C and e3 to B give successors B, C, B; erasing e3 leaves out_edges e1, e2
  // but successors C, B. Code must therefore not pair the two vectors by index.
  head.successors.erase(successor);

  auto predecessor =
      std::find(tail.predecessors.begin(), tail.predecessors.end(), edge->head);
  if (predecessor == tail.predecessors.end())
    assertion_failure(353, "tail != edge->tail->predecessors.end()");
  tail.predecessors.erase(predecessor);

  return edge_list.erase(edge);
}

BlockHandle ControlFlowGraph::erase_block(BlockHandle block) {
  // A self-edge goes with the incoming edges and leaves `out_edges` too.
  while (!block->in_edges.empty())
    erase_edge(block->in_edges.front());
  // Taking the front anew each round is needed because erase_edge shrinks the vector and would
  // invalidate a running iterator.
  while (!block->out_edges.empty())
    erase_edge(block->out_edges.front());
  block->delete_instructions();
  return block_list.erase(block);
}

std::pair<EdgeHandle, EdgeHandle>
ControlFlowGraph::divide_edge(EdgeHandle edge, const BasicBlock &block) {
  BlockHandle head = edge->head;
  BlockHandle tail = edge->tail;
  int32_t type = edge->type;
  // The old edge goes first, so that a divided fall-through edge does not
  // meet itself in the duplicate fall-through check.
  erase_edge(edge);
  // The graph takes over the instructions `block` points to. Its adjacency vectors are copied as
  // well, so they have to be empty on entry.
  BlockHandle middle = add_block(block);
  // Both new edges go to the end of the edge list and of the adjacency vectors, so the divided
  // edge loses its place in the order of `head` and `tail`.
  EdgeHandle in = add_edge(Edge(head, middle, type));
  EdgeHandle out = add_edge(Edge(middle, tail, type));
  return {in, out};
}

BlockHandle ControlFlowGraph::divide_block(BlockHandle block,
                                           unsigned instruction,
                                           Edge::Type type,
                                           const std::string &label) {
  // An index equal to the size is allowed and moves nothing: with three instructions, 1 moves the
  // last two, 3 leaves the new block empty and 4 fails.
  if (block->instructions.size() < instruction)
    assertion_failure(376, "instruction <= block->instructions.size()");

  std::string name = label.empty() ? block->label + "_split" : label;
  BlockHandle second = add_block(BasicBlock(name, allocate_id(), {}));

  // The same instruction objects change owner; nothing is cloned.
  auto first_moved = std::next(block->instructions.begin(), instruction);
  second->instructions.splice(second->instructions.end(), block->instructions,
                              first_moved, block->instructions.end());

  // A copy, because erase_edge removes entries from block->out_edges during the loop.
  const EdgePointerVector outgoing = block->out_edges;
  for (EdgeHandle edge : outgoing) {
    // Only the source end changes, so a self-edge of `block` becomes an edge from `second` back to
    // `block`.
    BlockHandle tail = edge->tail;
    int32_t kind = edge->type;
    // Erasing before adding keeps a moved fall-through edge from tripping the duplicate check at
    // its tail.
    erase_edge(edge);
    add_edge(Edge(second, tail, kind));
  }
  // Joined last, so this link is not among the edges handed to `second`.
  add_edge(Edge(block, second, type));
  return second;
}

BlockHandle ControlFlowGraph::duplicate_block(BlockHandle block,
                                              const std::string &suffix) {
  // The constructor clones the instructions and add_block hands those clones to the graph, so
  // neither block can free the other's. The remark is not carried over. Label "loop" with suffix
  // "1" gives "loop_cloned1".
  uint32_t id = allocate_id();
  return add_block(
      BasicBlock(block->label + "_cloned" + suffix, id, block->instructions));
}

} // namespace ir

} // namespace structure

// The five block orderings of a graph: topological orders from the entry and
// from the exit block, pre-order and post-order of a walk from the entry
// block, and the layout order that keeps fall-through runs together. All are
// iterative, so a long graph cannot exhaust the stack, and none changes the
// graph.
#include "BlockIdHash.h"
#include "ControlFlowGraph.h"

#include <algorithm>
#include <optional>
#include <queue>
#include <set>

namespace structure {

namespace ir {

namespace {

// --- Topological orders ---------------------------------------------------

// The topological orders count blocks with the same label as one block.
struct LabelOrder {
  bool operator()(BlockHandle a, BlockHandle b) const {
    return a->label < b->label;
  }
};
using LabelSet = std::set<BlockHandle, LabelOrder>;

// Which adjacency vector a walk follows (`successors` or `predecessors`).
using Neighbours = BlockPointerVector BasicBlock::*;

bool all_visited(const BlockPointerVector &blocks, const LabelSet &visited) {
  return std::all_of(blocks.begin(), blocks.end(),
                     [&visited](BlockHandle b) { return visited.count(b); });
}

// Finds where to break into a cycle when no queued block is ready: the first
// unvisited neighbour of the earliest placed block that has one. Visited
// blocks stay visited, so every position the search has passed stays passed
// and the next search resumes there; the searches of one walk together cost
// one pass over the result.
class CycleBreaker {
public:
  explicit CycleBreaker(Neighbours forward) : forward_(forward) {}

  std::optional<BlockHandle> next(const BlockPointerVector &placed,
                                  const LabelSet &visited) {
    for (; block_ < placed.size(); ++block_, neighbour_ = 0) {
      const BlockPointerVector &neighbours = (*placed[block_]).*forward_;
      for (; neighbour_ < neighbours.size(); ++neighbour_)
        if (!visited.count(neighbours[neighbour_]))
          return neighbours[neighbour_];
    }
    return std::nullopt;
  }

private:
  Neighbours forward_;
  size_t block_ = 0;
  size_t neighbour_ = 0;
};

// A block is placed once every block it is reached from (`backward`) is; a
// cycle is entered through the CycleBreaker. Blocks not reachable from
// `start` are left out.
BlockPointerVector topological_walk(BlockHandle start, size_t block_count,
                                    Neighbours forward, Neighbours backward) {
  BlockPointerVector result;
  LabelSet visited;
  std::queue<BlockHandle> queue;
  CycleBreaker breaker(forward);
  queue.push(start);
  while (result.size() != block_count) {
    if (queue.empty()) {
      std::optional<BlockHandle> entry = breaker.next(result, visited);
      if (!entry)
        break;
      queue.push(*entry);
    }
    BlockHandle block = queue.front();
    queue.pop();
    // A block can be queued once per placed neighbour; only the first counts.
    if (!visited.insert(block).second)
      continue;
    result.push_back(block);
    for (BlockHandle next : (*block).*forward)
      if (all_visited((*next).*backward, visited))
        queue.push(next);
  }
  return result;
}

// --- Layout order ---------------------------------------------------------

// The blocks not placed yet. They are walked in ascending id, and blocks with
// equal ids in block-list order.
class UnscheduledBlocks {
public:
  explicit UnscheduledBlocks(ControlFlowGraph &graph) {
    for (BlockHandle block = graph.blocks_begin(); block != graph.blocks_end();
         ++block)
      walk_order_.push_back(block);
    std::stable_sort(
        walk_order_.begin(), walk_order_.end(),
        [](BlockHandle a, BlockHandle b) { return a->id < b->id; });
    for (size_t rank = 0; rank < walk_order_.size(); ++rank)
      rank_.emplace(walk_order_[rank], rank);
    placed_.assign(walk_order_.size(), false);
  }

  bool empty() const { return rank_.empty(); }
  size_t size() const { return rank_.size(); }
  bool contains(ConstBlockHandle block) const { return rank_.count(block); }

  /// Does nothing for a block that is placed already.
  void erase(ConstBlockHandle block) {
    auto found = rank_.find(block);
    if (found == rank_.end())
      return;
    placed_[found->second] = true;
    rank_.erase(found);
  }

  /// The first unplaced block in walk order. Not for an empty set.
  BlockHandle first() {
    while (placed_[first_])
      ++first_;
    return walk_order_[first_];
  }

private:
  BlockPointerVector walk_order_;
  BlockIdentityMap<size_t> rank_; // position in walk_order_ of unplaced blocks
  std::vector<bool> placed_;      // by position in walk_order_
  size_t first_ = 0;              // no unplaced block sits before it
};

// Whether following the first fall-through edge out of each block, from
// `block` on, never ends. A chain without a cycle meets every block at most
// once, so it ends within `block_count` steps.
bool fallthrough_chain_cycles(ConstBlockHandle block, size_t block_count) {
  for (size_t steps = 0; steps < block_count; ++steps) {
    if (!block->has_fallthrough_exit())
      return false;
    block = block->fallthrough_edge()->tail;
  }
  return true;
}

EdgePointerVector::const_iterator
first_fallthrough_in_edge(const BasicBlock &block) {
  return std::find_if(
      block.in_edges.begin(), block.in_edges.end(),
      [](const EdgeHandle &edge) { return edge->type == Edge::FallThrough; });
}

// The first block of the fall-through run that holds `block`, found by
// walking back along fall-through edges; none when the walk goes round a
// cycle of fall-through edges. A run entered from a placed block means that
// block falls through to more than one block, which ends the program.
std::optional<BlockHandle>
start_of_fallthrough_run(BlockHandle block,
                         const UnscheduledBlocks &unscheduled) {
  // Walking back over distinct unplaced blocks takes fewer steps than there
  // are unplaced blocks; one step more must have met a block twice.
  for (size_t steps = 0; steps < unscheduled.size(); ++steps) {
    auto edge = first_fallthrough_in_edge(*block);
    if (edge == block->in_edges.end())
      return block;
    if (!unscheduled.contains((*edge)->head))
      consistency_failure(
          741, (*edge)->head->label + " has multiple fallthrough branches.",
          "unscheduled.count((*edge)->head) != 0");
    block = (*edge)->head;
  }
  return std::nullopt;
}

} // namespace

BlockPointerVector ControlFlowGraph::topological_order() {
  return topological_walk(entry_block(), size(), &BasicBlock::successors,
                          &BasicBlock::predecessors);
}

BlockPointerVector ControlFlowGraph::reverse_topological_order() {
  return topological_walk(exit_block(), size(), &BasicBlock::predecessors,
                          &BasicBlock::successors);
}

BlockPointerVector ControlFlowGraph::pre_order() {
  BlockPointerVector result;
  BlockIdentitySet visited;
  BlockPointerVector stack;
  // Blocks are marked when pushed; the successor pushed last is taken first.
  if (!empty()) {
    stack.push_back(entry_block());
    visited.insert(entry_block());
  }
  while (!stack.empty()) {
    BlockHandle block = stack.back();
    stack.pop_back();
    result.push_back(block);
    for (BlockHandle next : block->successors)
      if (visited.insert(next).second)
        stack.push_back(next);
  }
  return result;
}

BlockPointerVector ControlFlowGraph::post_order() {
  BlockPointerVector result;
  BlockIdentitySet visited;
  BlockPointerVector stack;
  auto push_unvisited_successors = [&visited, &stack](BlockHandle block) {
    bool pushed = false;
    for (BlockHandle next : block->successors)
      if (visited.insert(next).second) {
        stack.push_back(next);
        pushed = true;
      }
    return pushed;
  };
  // The entry block is not marked: an edge back into it lists it once where
  // the walk reaches it, and it always comes last.
  if (!empty())
    push_unvisited_successors(entry_block());
  while (!stack.empty()) {
    if (push_unvisited_successors(stack.back()))
      continue;
    result.push_back(stack.back());
    stack.pop_back();
  }
  result.push_back(entry_block());
  return result;
}

BlockPointerVector ControlFlowGraph::layout_order() {
  UnscheduledBlocks unscheduled(*this);
  BlockPointerVector result{entry_block()};
  unscheduled.erase(entry_block());
  // Whether the last block was placed a second time by a fall-through edge
  // into a placed block (an edge into the entry block starts this); the chain
  // it follows was found to end when that began.
  bool replaying = false;
  while (!unscheduled.empty()) {
    BlockHandle last = result.back();
    if (last->has_fallthrough_exit()) {
      BlockHandle next = last->fallthrough_edge()->tail;
      bool placed = !unscheduled.contains(next);
      if (placed && !replaying && fallthrough_chain_cycles(next, size()))
        break;
      replaying = placed;
      result.push_back(next);
      unscheduled.erase(next);
      continue;
    }
    replaying = false;
    // The last unplaced branch target of `last` wins; without one, the first
    // unplaced block.
    BlockHandle candidate = unscheduled.first();
    for (EdgeHandle edge : last->out_edges)
      if (unscheduled.contains(edge->tail))
        candidate = edge->tail;
    std::optional<BlockHandle> start =
        start_of_fallthrough_run(candidate, unscheduled);
    if (!start)
      break;
    result.push_back(*start);
    unscheduled.erase(*start);
  }
  // Fall-through edges that form a cycle have no run start to follow: the
  // blocks left are placed in walk order.
  while (!unscheduled.empty()) {
    BlockHandle block = unscheduled.first();
    result.push_back(block);
    unscheduled.erase(block);
  }
  return result;
}

} // namespace ir

} // namespace structure

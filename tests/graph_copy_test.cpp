// Copy assignment of a graph: what the copy carries (labels, ids, cloned
// instructions, edges in order), what it leaves behind (remarks, the fixed
// blocks' labels and instructions, the next id), self-assignment, and the
// assertions for an edge that leaves the source graph.
#include "ControlFlowGraph.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace structure;

namespace {

using namespace ir;
using graph_test::add_block;
using graph_test::adjacency_matches_edges;
using graph_test::CountedInstruction;
using graph_test::texts;

// (head label, tail label, type) of every edge, in edge-list order.
std::vector<std::tuple<std::string, std::string, int32_t>>
edge_summary(const ControlFlowGraph &graph) {
  // Labels and types, not handles, go into the result, so summaries of two different graphs can be
  // compared. Vector equality also checks the order: the same edges in another order make the
  // summaries differ.
  std::vector<std::tuple<std::string, std::string, int32_t>> result;
  for (ConstEdgeHandle edge = graph.edge_list_begin();
       edge != graph.edge_list_end(); ++edge)
    result.emplace_back(edge->head->label, edge->tail->label, edge->type);
  return result;
}

std::vector<std::pair<std::string, uint32_t>>
block_summary(const ControlFlowGraph &graph) {
  std::vector<std::pair<std::string, uint32_t>> result;
  for (ConstBlockHandle block = graph.blocks_begin();
       block != graph.blocks_end(); ++block)
    result.emplace_back(block->label, block->id);
  return result;
}

// entry, exit and B1 to B3 with unordered ids, instructions in B1, and four
// edges including a parallel pair.
class GraphCopy : public ::testing::Test {
protected:
  void SetUp() override {
    // Both instructions are locals that end with this function, yet the tests read B1's texts
    // later. This relies on the graph holding clones of its own and not these two addresses.
    CountedInstruction first("mov eax, 1"), second("jmp B3");
    // The ids 7, 3 and 9 neither rise with the list order nor follow on from the fixed blocks, so
    // a copy that renumbered or sorted its blocks would differ in `block_summary`.
    b1 = source.add_block(BasicBlock("B1", 7, {&first, &second}));
    b2 = source.add_block(BasicBlock("B2", 3, {}));
    b3 = source.add_block(BasicBlock("B3", 9, {}));
    b1->remark = "kept out of the copy";
    source.add_edge(Edge(source.entry_block(), b1, Edge::FallThrough));
    // B1's three outgoing edges are added as B3, B2, B3, and the expected successor list repeats
    // that order. The two edges to B3 differ only in their type.
    source.add_edge(Edge(b1, b3, Edge::Branch));
    source.add_edge(Edge(b1, b2, Edge::FallThrough));
    source.add_edge(Edge(b3, source.exit_block(), Edge::Invalid));
    source.add_edge(Edge(b1, b3, Edge::Invalid));
  }

  ControlFlowGraph source;
  BlockHandle b1, b2, b3;
};

TEST_F(GraphCopy, CarriesLabelsIdsAndEdgesInTheSourceOrders) {
  ControlFlowGraph target;
  EXPECT_EQ(&(target = source), &target);
  EXPECT_TRUE(adjacency_matches_edges(target));
  EXPECT_EQ(block_summary(target), block_summary(source));
  EXPECT_EQ(edge_summary(target), edge_summary(source));

  // Entry and exit head the block list, so the block at offset 2 is the copy of B1.
  BlockHandle copy = std::next(target.blocks_begin(), 2);
  // Addresses are compared because the two handles belong to different graphs.
  EXPECT_NE(&*copy, &*b1);
  EXPECT_EQ(texts(*copy), texts(*b1));
  EXPECT_TRUE(copy->remark.empty());
  std::vector<std::string> successors;
  for (BlockHandle next : copy->successors)
    successors.push_back(next->label);
  EXPECT_EQ(successors, (std::vector<std::string>{"B3", "B2", "B3"}));
  // Every edge joins blocks of the target.
  for (BlockHandle next : copy->successors)
    EXPECT_NE(&*next, &*b3);
  // The copied ids go up to 9, yet the target still hands out 2: its counter follows neither the
  // source's counter nor the largest copied id.
  EXPECT_EQ(target.allocate_id(), 2u);
}

TEST_F(GraphCopy, ClonesInstructionsSoTheSourceCanDeleteItsOwn) {
  ControlFlowGraph target;
  target = source;
  BlockHandle copy = std::next(target.blocks_begin(), 2);
  EXPECT_NE(copy->instructions.front(), b1->instructions.front());
  // Counted after the assignment, so it includes the source's instructions and their clones.
  // Deleting B1's two must lower it by exactly 2; the copy's texts are then read to show that they
  // do not depend on the deleted ones.
  const int alive = CountedInstruction::alive();
  b1->delete_instructions();
  EXPECT_EQ(CountedInstruction::alive(), alive - 2);
  EXPECT_EQ(texts(*copy), (std::vector<std::string>{"mov eax, 1", "jmp B3"}));
}

TEST_F(GraphCopy, FixedBlocksCarryOnlyTheirIds) {
  source.entry_block()->id = 40;
  source.exit_block()->id = 41;
  source.entry_block()->label = "start";
  CountedInstruction stray("nop");
  // The block gets a clone, since a block's instructions can be deleted through it and `stray` is
  // a local.
  source.entry_block()->instructions.push_back(stray.clone(true));

  ControlFlowGraph target;
  target = source;
  EXPECT_EQ(target.entry_block()->id, 40u);
  EXPECT_EQ(target.exit_block()->id, 41u);
  EXPECT_EQ(target.entry_block()->label, "entry");
  EXPECT_TRUE(target.entry_block()->instructions.empty());
  // The source's entry block is now labelled "start", so the edge summaries of the two graphs
  // differ here; the target's first edge still names its own "entry".
  EXPECT_EQ(std::get<0>(edge_summary(target).front()), "entry");
}

TEST_F(GraphCopy, ReplacesWhatTheTargetHeld) {
  ControlFlowGraph target;
  CountedInstruction old("old");
  BlockHandle stale = add_block(target, "old", {&old});
  target.add_edge(Edge(target.entry_block(), stale, Edge::Branch));
  // Moves the counter on before the assignment, so that the 2 expected afterwards shows a reset.
  target.allocate_id();
  // Taken once the old block is filled, so the sum at the end has to account only for what the
  // assignment itself deletes and creates.
  const int alive_before = CountedInstruction::alive();

  target = source;
  EXPECT_TRUE(adjacency_matches_edges(target));
  EXPECT_EQ(block_summary(target), block_summary(source));
  EXPECT_EQ(edge_summary(target), edge_summary(source));
  EXPECT_EQ(target.allocate_id(), 2u);
  // The old block's clone is deleted; B1's two instructions are cloned.
  EXPECT_EQ(CountedInstruction::alive(), alive_before - 1 + 2);
}

TEST_F(GraphCopy, SelfAssignmentChangesNothing) {
  const auto blocks = block_summary(source);
  const auto edges = edge_summary(source);
  // Moves `next_id` first; otherwise a self-assignment that reset the counter could go unnoticed.
  source.allocate_id();
  const uint32_t next_id = source.next_id;
  // Going through a reference avoids a literal `source = source`, which compilers may warn about.
  ControlFlowGraph &same = source;
  EXPECT_EQ(&(source = same), &source);
  EXPECT_EQ(block_summary(source), blocks);
  EXPECT_EQ(edge_summary(source), edges);
  EXPECT_EQ(source.next_id, next_id);
  // Equal handles mean that B1 is still the same list element, not an equal block rebuilt in its
  // place.
  EXPECT_EQ(std::next(source.blocks_begin(), 2), b1);
  EXPECT_EQ(texts(*b1), (std::vector<std::string>{"mov eax, 1", "jmp B3"}));
}

using GraphCopyDeathTest = GraphCopy;

TEST_F(GraphCopyDeathTest, EdgeFromOrToAnotherGraphFailsTheAssertion) {
  ControlFlowGraph other;
  {
    ControlFlowGraph target;
    // The tail belongs to `source` and only the head is foreign, so the head's assertion is the
    // one that fails.
    source.add_edge(Edge(other.entry_block(), b2, Edge::Branch));
    EXPECT_ASSERTION_FAILURE(target = source, 792,
                             "block_map.count( e_it->head )");
  }
  // `source` now holds an edge with a foreign head, which would stop the copy before the tail is
  // looked at. A second graph, whose edge starts at its own block, gets past the head's assertion
  // to the tail's.
  ControlFlowGraph clean, target;
  BlockHandle b = add_block(clean, "B1");
  clean.add_edge(Edge(b, other.exit_block(), Edge::Branch));
  EXPECT_ASSERTION_FAILURE(target = clean, 793,
                           "block_map.count( e_it->tail )");
}

} // namespace

// Tests of the graph's construction and growth: the fixed blocks, ids,
// instruction ownership, the adjacency vectors that add_edge keeps, clear,
// and the duplicate fall-through check, which must end the process in every
// build type (the default build is Release, with NDEBUG defined).
#include "ControlFlowGraph.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace structure;

namespace {

using ir::BasicBlock;
using ir::BlockHandle;
using ir::ControlFlowGraph;
using ir::Edge;

/// An instruction that counts its live objects, to observe cloning and
/// deletion.
struct CountedInstruction : ir::Instruction {
  // One count serves all tests of this file, which compare it with absolute numbers, so each test
  // must leave none of its instructions alive or a later test starts from a wrong value.
  static int live;
  CountedInstruction() { ++live; }
  // The implicit copy constructor would leave live alone while the destructor still lowers it, so
  // each clone made and deleted would push the count one too low.
  CountedInstruction(const CountedInstruction &other) : Instruction(other) {
    ++live;
  }
  ~CountedInstruction() override { --live; }
  // With true the result is a new heap object that its receiver has to delete; with false it is
  // this object itself, and live does not move.
  Instruction *clone(bool make_copy) override {
    return make_copy ? new CountedInstruction(*this) : this;
  }
};
int CountedInstruction::live = 0;

std::vector<std::string> labels(const ir::BlockPointerVector &blocks) {
  std::vector<std::string> result;
  for (BlockHandle block : blocks)
    result.push_back(block->label);
  return result;
}

/// Appends blocks B1..B`count` with ids from allocate_id.
std::vector<BlockHandle> add_blocks(ControlFlowGraph &graph, int count) {
  std::vector<BlockHandle> blocks;
  // The index is one less than the number in the label: b[2] is B3. In a new graph entry has id 0
  // and exit id 1, so B1 gets id 2.
  for (int i = 1; i <= count; ++i)
    blocks.push_back(graph.add_block(
        BasicBlock("B" + std::to_string(i), graph.allocate_id(), {})));
  return blocks;
}

/// The state of a graph that was just made or cleared.
void expect_fresh(ControlFlowGraph &graph) {
  // Asserted because the lines below dereference both fixed blocks. A failure leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(graph.size(), 2u);
  EXPECT_FALSE(graph.empty());
  EXPECT_EQ(graph.entry_block(), graph.blocks_begin());
  EXPECT_EQ(graph.exit_block(), std::next(graph.blocks_begin()));
  EXPECT_EQ(graph.entry_block()->label, "entry");
  EXPECT_EQ(graph.entry_block()->id, 0u);
  EXPECT_EQ(graph.exit_block()->label, "exit");
  EXPECT_EQ(graph.exit_block()->id, 1u);
  EXPECT_EQ(graph.edge_list_begin(), graph.edge_list_end());
  EXPECT_TRUE(graph.entry_block()->out_edges.empty());
  EXPECT_TRUE(graph.exit_block()->in_edges.empty());
  EXPECT_EQ(graph.allocate_id(), 2u);
  EXPECT_EQ(graph.allocate_id(), 3u);
}

TEST(ControlFlowGraph, NewGraphHasEntryAndExitOnly) {
  ControlFlowGraph graph;
  expect_fresh(graph);
}

TEST(ControlFlowGraph, ClearStartsAgainLikeANewGraph) {
  ControlFlowGraph graph;
  std::vector<BlockHandle> blocks = add_blocks(graph, 2);
  // This edge gives entry's out_edges something to lose. add_blocks has already taken ids 2 and 3,
  // so expect_fresh also shows that clear sets the id counter back to 2.
  graph.add_edge(Edge(graph.entry_block(), blocks[0], Edge::FallThrough));
  graph.add_edge(Edge(blocks[0], blocks[1], Edge::Branch));
  graph.clear();
  expect_fresh(graph);
}

TEST(ControlFlowGraph, AddEdgeKeepsTheFourVectorsInAdditionOrder) {
  ControlFlowGraph graph;
  std::vector<BlockHandle> b = add_blocks(graph, 3);
  // B3 is linked before B2 so that addition order and block order differ: vectors sorted by block
  // would give B2, B3 for the successors of B1.
  ir::EdgeHandle first = graph.add_edge(Edge(b[0], b[2], Edge::Branch));
  ir::EdgeHandle second = graph.add_edge(Edge(b[0], b[1], Edge::FallThrough));
  ir::EdgeHandle third = graph.add_edge(Edge(b[1], b[2], Edge::FallThrough));

  EXPECT_EQ(labels(b[0]->successors), (std::vector<std::string>{"B3", "B2"}));
  // The two vectors run in step: successors[0] is B3 and out_edges[0] is the edge to B3. The same
  // holds for predecessors and in_edges below.
  EXPECT_EQ(b[0]->out_edges, (ir::EdgePointerVector{first, second}));
  EXPECT_EQ(labels(b[2]->predecessors), (std::vector<std::string>{"B1", "B2"}));
  EXPECT_EQ(b[2]->in_edges, (ir::EdgePointerVector{first, third}));
  EXPECT_EQ(std::distance(graph.edge_list_begin(), graph.edge_list_end()), 3);
  EXPECT_EQ(graph.edge_list_begin(), first);
  EXPECT_EQ(first->type, Edge::Branch);
}

TEST(ControlFlowGraph, BranchAndFallThroughBetweenTheSameBlocksCoexist) {
  ControlFlowGraph graph;
  std::vector<BlockHandle> b = add_blocks(graph, 2);
  graph.add_edge(Edge(b[0], b[1], Edge::Branch));
  graph.add_edge(Edge(b[0], b[1], Edge::FallThrough));
  EXPECT_EQ(labels(b[0]->successors), (std::vector<std::string>{"B2", "B2"}));
  EXPECT_EQ(labels(b[1]->predecessors), (std::vector<std::string>{"B1", "B1"}));
  ASSERT_EQ(b[0]->out_edges.size(), 2u);
  EXPECT_EQ(b[0]->out_edges[0]->type, Edge::Branch);
  EXPECT_EQ(b[0]->out_edges[1]->type, Edge::FallThrough);
}

TEST(ControlFlowGraph, SelfEdgeAppearsOnBothSidesOfTheBlock) {
  ControlFlowGraph graph;
  BlockHandle block = add_blocks(graph, 1)[0];
  ir::EdgeHandle edge = graph.add_edge(Edge(block, block, Edge::Branch));
  EXPECT_EQ(block->successors, ir::BlockPointerVector{block});
  EXPECT_EQ(block->predecessors, ir::BlockPointerVector{block});
  EXPECT_EQ(block->in_edges, ir::EdgePointerVector{edge});
  EXPECT_EQ(block->out_edges, ir::EdgePointerVector{edge});
}

TEST(ControlFlowGraph, SeveralFallThroughEdgesMayLeaveOneBlock) {
  ControlFlowGraph graph;
  std::vector<BlockHandle> b = add_blocks(graph, 3);
  // A branch into B2 does not count against its one fall-through entry.
  graph.add_edge(Edge(b[2], b[1], Edge::Branch));
  // The limit of one fall-through applies to the block entered, not the block left: B1 has two
  // going out here, while B2 and B3 receive one each.
  graph.add_edge(Edge(b[0], b[1], Edge::FallThrough));
  graph.add_edge(Edge(b[0], b[2], Edge::FallThrough));
  EXPECT_EQ(labels(b[0]->successors), (std::vector<std::string>{"B2", "B3"}));
  EXPECT_EQ(b[1]->in_edges.size(), 2u);
}

TEST(ControlFlowGraph, AddBlockKeepsTheCallersId) {
  ControlFlowGraph graph;
  BasicBlock block("B1", 7, {});
  BlockHandle first = graph.add_block(block);
  // The same object goes in twice and gives two separate blocks, since ids need not be unique. Id
  // 7 does not move the counter, so allocate_id still answers 2.
  BlockHandle second = graph.add_block(block);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(second->id, 7u);
  EXPECT_EQ(graph.size(), 4u);
  EXPECT_EQ(graph.allocate_id(), 2u);
}

TEST(ControlFlowGraph, RecomputeNextIdComparesIdsAsUnsigned) {
  ControlFlowGraph graph;
  // Read as a signed 32-bit value this id is negative, so a signed comparison would find 5 the
  // largest and hand out 6 instead of 0x80000001.
  graph.add_block(BasicBlock("B1", 0x80000000u, {}));
  graph.add_block(BasicBlock("B2", 5, {}));
  graph.recompute_next_id();
  EXPECT_EQ(graph.allocate_id(), 0x80000001u);
}

TEST(Edge, TypeNames) {
  EXPECT_EQ(ir::edge_type_name(Edge::Branch), "branch");
  EXPECT_EQ(ir::edge_type_name(Edge::FallThrough), "fallthrough");
  EXPECT_EQ(ir::edge_type_name(Edge::Invalid), "Invalid");
  EXPECT_EQ(ir::edge_type_name(7), "Invalid");
  EXPECT_EQ(ir::edge_type_name(-1), "Invalid");
}

TEST(Instruction, CloneCopiesOnlyWhenAsked) {
  ir::Instruction instruction;
  EXPECT_EQ(instruction.instruction_set, 6);
  instruction.text = "mov eax,1";
  instruction.detail = "detail";
  instruction.instruction_set = 3;
  EXPECT_EQ(instruction.clone(false), &instruction);
  ir::Instruction *copy = instruction.clone(true);
  EXPECT_NE(copy, &instruction);
  EXPECT_EQ(copy->to_string(), "mov eax,1");
  EXPECT_EQ(copy->detail, "detail");
  EXPECT_EQ(copy->instruction_set, 3);
  EXPECT_EQ(copy->validity_message(), "");
  delete copy;
}

TEST(BasicBlock, ConstructionClonesAndCopyingShares) {
  // This stack object counts as one until the test ends, so a count of 2 below means that one
  // clone exists and 1 means none.
  CountedInstruction original;
  original.text = "ret";
  {
    BasicBlock block("B1", 2, {&original});
    EXPECT_EQ(CountedInstruction::live, 2);
    ASSERT_EQ(block.instructions.size(), 1u);
    EXPECT_NE(block.instructions.front(), &original);
    EXPECT_EQ(block.instructions.front()->text, "ret");
    EXPECT_TRUE(block.remark.empty());

    // The copy holds the same pointers, so just one of the two blocks may delete them. After
    // delete_instructions the copy's pointer dangles and is not read again; the count of 1 after
    // the scope shows that destroying both blocks deletes nothing more.
    BasicBlock copy = block;
    EXPECT_EQ(copy.instructions.front(), block.instructions.front());
    EXPECT_EQ(CountedInstruction::live, 2);
    block.delete_instructions();
    EXPECT_TRUE(block.instructions.empty());
  }
  EXPECT_EQ(CountedInstruction::live, 1);
}

TEST(BasicBlock, DeleteInstructionsSkipsNullPointers) {
  BasicBlock block("B1", 2, {});
  block.instructions.push_back(nullptr);
  // Placed in the vector directly, so no clone is made and delete_instructions frees this very
  // object, taking live from 1 to 0.
  block.instructions.push_back(new CountedInstruction);
  block.delete_instructions();
  EXPECT_TRUE(block.instructions.empty());
  EXPECT_EQ(CountedInstruction::live, 0);
}

TEST(ControlFlowGraph, StoredBlocksOwnTheirInstructions) {
  CountedInstruction original;
  {
    ControlFlowGraph graph;
    // The temporary's clone passes to the stored copy; the temporary itself
    // deletes nothing.
    graph.add_block(BasicBlock("B1", graph.allocate_id(), {&original}));
    EXPECT_EQ(CountedInstruction::live, 2);
    // Deletes the stored clone and leaves only original. The clone added after it falls to the
    // graph's destructor at the end of the scope.
    graph.clear();
    EXPECT_EQ(CountedInstruction::live, 1);
    graph.add_block(BasicBlock("B1", graph.allocate_id(), {&original}));
    EXPECT_EQ(CountedInstruction::live, 2);
  }
  EXPECT_EQ(CountedInstruction::live, 1);
}

std::string read_file(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ControlFlowGraphDeathTest, SecondFallThroughIntoABlockEndsTheProgram) {
  // mkstemp writes the unique name over the six X characters, so this must be a writable array.
  char path[] = "/tmp/structure-death-stdout-XXXXXX";
  int descriptor = mkstemp(path);
  ASSERT_NE(descriptor, -1);
  close(descriptor);

  ControlFlowGraph graph;
  std::vector<BlockHandle> b = add_blocks(graph, 3);
  // The child process has this edge in place, so its own add_edge is the second fall-through into
  // B3. If freopen fails, the child exits with 0 instead of SIGABRT and the expectation fails.
  graph.add_edge(Edge(b[0], b[2], Edge::FallThrough));
  // The message line goes to standard output, the assertion report to
  // standard error; the child sends its standard output to the file.
  EXPECT_EXIT(
      {
        if (!std::freopen(path, "w", stdout))
          std::_Exit(0);
        graph.add_edge(Edge(b[1], b[2], Edge::FallThrough));
      },
      testing::KilledBySignal(SIGABRT),
      "ControlFlowGraph\\.cpp:320: .*Assertion `\\(\\*eit\\)->type != "
      "Edge::FallThrough' failed");
  // The number 320 stands here and in the pattern above, so moving the check within
  // ControlFlowGraph.cpp means changing both. abort need not flush stdio, and standard output to a
  // file is fully buffered, so the line arrives only if it is flushed before the process ends.
  EXPECT_EQ(read_file(path), "ControlFlowGraph.cpp : 320 Assertion message: "
                             "Duplicate fallthrough edge added for block B3\n");
  std::remove(path);
  // The refused edge was tried in the child's copy of the graph; the parent still has the one edge
  // it added itself.
  EXPECT_EQ(b[2]->in_edges.size(), 1u);
}

} // namespace

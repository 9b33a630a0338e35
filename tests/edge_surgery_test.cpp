// Edge lookups of a block and the graph edits: erase_edge, erase_block,
// divide_edge, divide_block and duplicate_block. After every edit the
// adjacency vectors are checked against the edge list.
#include "ControlFlowGraph.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

using namespace structure;

namespace {

using namespace ir;
using graph_test::add_block;
using graph_test::adjacency_matches_edges;
using graph_test::CountedInstruction;
using graph_test::texts;

// --- Lookups --------------------------------------------------------------

TEST(EdgeLookup, FindsTheFirstEdgeOfEachKindAndNeighbourInBothForms) {
  // B1 gets four outgoing edges, at positions 0 to 3 in the order added: invalid and branch to B2,
  // then fall-through and branch to B3. The lookups by branch type and by neighbour thus have a
  // later edge that also fits and must not be returned.
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  BlockHandle b2 = add_block(graph, "B2");
  BlockHandle b3 = add_block(graph, "B3");
  EdgeHandle invalid = graph.add_edge(Edge(b1, b2, Edge::Invalid));
  EdgeHandle branch = graph.add_edge(Edge(b1, b2, Edge::Branch));
  EdgeHandle fall = graph.add_edge(Edge(b1, b3, Edge::FallThrough));
  graph.add_edge(Edge(b1, b3, Edge::Branch));
  graph.add_edge(Edge(b2, b3, Edge::Branch));
  // Calls through this const reference pick the const overloads, which return ConstEdgeHandle, so
  // both forms of a lookup are held to the same edge.
  const BasicBlock &view = *b1;

  EXPECT_EQ(b1->fallthrough_edge(), fall);
  EXPECT_EQ(view.fallthrough_edge(), ConstEdgeHandle(fall));
  EXPECT_EQ(b1->branch_edge(), branch);
  EXPECT_EQ(view.branch_edge(), ConstEdgeHandle(branch));
  EXPECT_TRUE(view.has_fallthrough_exit());
  EXPECT_TRUE(view.has_branch_exit());
  // The invalid edge to B2 was added first, so it is the edge to B2.
  EXPECT_EQ(b1->edge_to(b2), invalid);
  EXPECT_EQ(view.edge_to(ConstBlockHandle(b2)), ConstEdgeHandle(invalid));
  EXPECT_EQ(b1->edge_to(b3), fall);
  EXPECT_EQ(view.edge_to(ConstBlockHandle(b3)), ConstEdgeHandle(fall));

  // The two edges to B2 take positions 0 and 1, which leaves position 2 for the first edge to B3.
  EXPECT_EQ(b1->out_edge_position(b3), b1->out_edges.begin() + 2);
  EXPECT_EQ(view.out_edge_position(ConstBlockHandle(b3)),
            view.out_edges.begin() + 2);
  // A position lookup that finds nothing returns end(), so the caller has to test for it; edge_to
  // ends the program in the same situation.
  EXPECT_EQ(b1->out_edge_position(graph.exit_block()), b1->out_edges.end());
  // B3's in_edges hold the two edges from B1 first and the one from B2 last, hence position 2 here
  // and position 0 for B1 below.
  EXPECT_EQ(b3->in_edge_position(b2), b3->in_edges.begin() + 2);
  const BasicBlock &b3_view = *b3;
  EXPECT_EQ(b3_view.in_edge_position(ConstBlockHandle(b1)),
            b3_view.in_edges.begin());
  EXPECT_EQ(b3->in_edge_position(graph.entry_block()), b3->in_edges.end());
}

TEST(EdgeLookup, EdgeToReturnsWhicheverOfTwoParallelEdgesCameFirst) {
  // Both orders are tried because a lookup that preferred one edge type would still pass with just
  // one of them.
  for (Edge::Type first : {Edge::Branch, Edge::FallThrough}) {
    SCOPED_TRACE(edge_type_name(first));
    ControlFlowGraph graph;
    BlockHandle b1 = add_block(graph, "B1");
    BlockHandle b2 = add_block(graph, "B2");
    Edge::Type second =
        first == Edge::Branch ? Edge::FallThrough : Edge::Branch;
    EdgeHandle earlier = graph.add_edge(Edge(b1, b2, first));
    graph.add_edge(Edge(b1, b2, second));
    EXPECT_EQ(b1->edge_to(b2), earlier);
  }
}

TEST(EdgeLookup, InvalidEdgesAreNeitherBranchNorFallThrough) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  // B1 has an outgoing edge here, so the two tests below must go by the edge type and not by
  // whether out_edges is empty.
  graph.add_edge(Edge(b1, graph.exit_block(), Edge::Invalid));
  EXPECT_FALSE(b1->has_branch_exit());
  EXPECT_FALSE(b1->has_fallthrough_exit());
}

// A block B1 whose only edge, to B2, is invalid: every lookup that must find
// an edge fails on it.
TEST(EdgeLookupDeathTest, MissingEdgeEndsTheProgramWithItsMessageLine) {
  // One row for each overload. The source line of the failed check is part of what is expected, so
  // moving these checks in the implementation means updating the numbers here.
  struct Case {
    const char *name;
    std::function<void(BasicBlock &block, BlockHandle exit)> lookup;
    unsigned line;
    std::string message;
  };
  const Case cases[] = {
      {"fallthrough_edge",
       [](BasicBlock &b, BlockHandle) { b.fallthrough_edge(); }, 158,
       "No fallthrough edge in block B1"},
      {"fallthrough_edge const",
       [](BasicBlock &b, BlockHandle) {
         // The cast selects the const overload, which has a check of its own and so a different
         // source line from the row above.
         static_cast<const BasicBlock &>(b).fallthrough_edge();
       },
       169, "No fallthrough edge in block B1"},
      {"branch_edge", [](BasicBlock &b, BlockHandle) { b.branch_edge(); }, 188,
       "No branch edge in block B1"},
      {"branch_edge const",
       [](BasicBlock &b, BlockHandle) {
         static_cast<const BasicBlock &>(b).branch_edge();
       },
       198, "No branch edge in block B1"},
      {"edge_to", [](BasicBlock &b, BlockHandle exit) { b.edge_to(exit); }, 216,
       "No edge from B1 to exit"},
      {"edge_to const",
       [](BasicBlock &b, BlockHandle exit) {
         static_cast<const BasicBlock &>(b).edge_to(ConstBlockHandle(exit));
       },
       227, "No edge from B1 to exit"},
  };
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  // The edge gives B1 a non-empty out_edges with nothing in it that a lookup by type accepts, and
  // it does not lead to exit, so edge_to fails as well.
  graph.add_edge(Edge(b1, add_block(graph, "B2"), Edge::Invalid));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_CONSISTENCY_FAILURE(c.lookup(*b1, graph.exit_block()), c.line,
                               c.message, "false");
  }
}

// --- erase_edge -----------------------------------------------------------

TEST(EraseEdge, RemovesOneOfTwoParallelEdgesAndReturnsTheNext) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  BlockHandle b2 = add_block(graph, "B2");
  BlockHandle b3 = add_block(graph, "B3");
  // Two edges join B1 to B2 with one to B3 between them in the list, so erasing the middle one
  // must return the second parallel edge.
  EdgeHandle first = graph.add_edge(Edge(b1, b2, Edge::Branch));
  EdgeHandle second = graph.add_edge(Edge(b1, b3, Edge::Branch));
  EdgeHandle parallel = graph.add_edge(Edge(b1, b2, Edge::FallThrough));

  EXPECT_EQ(graph.erase_edge(second), parallel);
  EXPECT_TRUE(adjacency_matches_edges(graph));
  EXPECT_EQ(graph.erase_edge(parallel), graph.edge_list_end());
  EXPECT_TRUE(adjacency_matches_edges(graph));
  // B2 had B1 in predecessors twice, once for each parallel edge. Erasing one edge has to drop one
  // entry and keep the other.
  EXPECT_EQ(b1->out_edges, EdgePointerVector{first});
  EXPECT_EQ(b2->predecessors, BlockPointerVector{b1});
  EXPECT_TRUE(b3->in_edges.empty());
  EXPECT_TRUE(b3->predecessors.empty());
}

TEST(EraseEdge, RemovesASelfEdgeFromAllFourVectors) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  // Head and tail are the same block, so the edge has entries in B1's out_edges, in_edges,
  // successors and predecessors at once.
  graph.erase_edge(graph.add_edge(Edge(b1, b1, Edge::Branch)));
  EXPECT_TRUE(adjacency_matches_edges(graph));
  EXPECT_TRUE(b1->successors.empty());
  EXPECT_TRUE(b1->predecessors.empty());
}

TEST(EraseEdgeDeathTest, MissingAdjacencyEntryFailsItsAssertion) {
  struct Case {
    // Damages one adjacency vector behind the graph's back. The other three stay whole, so the
    // assertion that fails is the one guarding the emptied vector.
    std::function<void(EdgeHandle edge)> corrupt;
    unsigned line;
    const char *expression;
  };
  const Case cases[] = {
      {[](EdgeHandle e) { e->head->out_edges.clear(); }, 338,
       "out != edge->head->out_edges.end()"},
      {[](EdgeHandle e) { e->tail->in_edges.clear(); }, 343,
       "in != edge->tail->in_edges.end()"},
      {[](EdgeHandle e) { e->head->successors.clear(); }, 348,
       "head != edge->head->successors.end()"},
      {[](EdgeHandle e) { e->tail->predecessors.clear(); }, 353,
       "tail != edge->tail->predecessors.end()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    ControlFlowGraph graph;
    EdgeHandle edge = graph.add_edge(
        Edge(add_block(graph, "B1"), add_block(graph, "B2"), Edge::Branch));
    c.corrupt(edge);
    EXPECT_ASSERTION_FAILURE(graph.erase_edge(edge), c.line, c.expression);
  }
}

// --- erase_block ----------------------------------------------------------

TEST(EraseBlock, TakesEveryEdgeOfTheBlockAndDeletesItsInstructions) {
  const int alive_before = CountedInstruction::alive();
  {
    ControlFlowGraph graph;
    BlockHandle b1 = add_block(graph, "B1");
    BlockHandle b2 = add_block(graph, "B2");
    // These two stay in scope past erase_block, so a drop in the count there comes from the
    // instructions held by B3 and not from them.
    CountedInstruction first("first"), second("second");
    BlockHandle b3 = add_block(graph, "B3", {&first, &second});
    BlockHandle b4 = add_block(graph, "B4");
    // B3 has an edge in, an edge to itself and an edge out, and the fourth edge avoids it. The
    // self-edge is met from both its ends but may be erased just once.
    graph.add_edge(Edge(b1, b3, Edge::FallThrough));
    graph.add_edge(Edge(b3, b3, Edge::Branch));
    graph.add_edge(Edge(b3, b2, Edge::Branch));
    EdgeHandle kept = graph.add_edge(Edge(b1, b2, Edge::Branch));
    const int alive_with_block = CountedInstruction::alive();

    EXPECT_EQ(graph.erase_block(b3), b4);
    EXPECT_TRUE(adjacency_matches_edges(graph));
    // Four blocks were added and one erased, which leaves three, and the graph's own entry and
    // exit make five.
    EXPECT_EQ(graph.size(), 5u);
    EXPECT_EQ(std::distance(graph.edge_list_begin(), graph.edge_list_end()), 1);
    EXPECT_EQ(graph.edge_list_begin(), kept);
    EXPECT_EQ(b1->successors, BlockPointerVector{b2});
    EXPECT_EQ(b2->predecessors, BlockPointerVector{b1});
    EXPECT_EQ(CountedInstruction::alive(), alive_with_block - 2);
  }
  EXPECT_EQ(CountedInstruction::alive(), alive_before);
}

// --- divide_edge ----------------------------------------------------------

TEST(DivideEdge, PutsACopyOfTheBlockBetweenWithTheEdgeType) {
  for (Edge::Type type : {Edge::Branch, Edge::FallThrough, Edge::Invalid}) {
    SCOPED_TRACE(edge_type_name(type));
    ControlFlowGraph graph;
    BlockHandle b1 = add_block(graph, "B1");
    BlockHandle b2 = add_block(graph, "B2");
    graph.add_edge(Edge(graph.entry_block(), b1, Edge::Branch));
    EdgeHandle divided = graph.add_edge(Edge(b1, b2, type));
    graph.add_edge(Edge(b2, graph.exit_block(), Edge::Branch));

    // A fall-through edge is divided without tripping the check for a
    // second fall-through edge into B2.
    auto [in, out] =
        graph.divide_edge(divided, BasicBlock("M", graph.allocate_id(), {}));
    EXPECT_TRUE(adjacency_matches_edges(graph));
    // The new block is appended to the block list, so it is the last one rather than standing
    // between B1 and B2 in list order.
    BlockHandle middle = std::prev(graph.blocks_end());
    EXPECT_EQ(middle->label, "M");
    EXPECT_EQ(in->head, b1);
    EXPECT_EQ(in->tail, middle);
    EXPECT_EQ(in->type, type);
    EXPECT_EQ(out->head, middle);
    EXPECT_EQ(out->tail, b2);
    EXPECT_EQ(out->type, type);
    // B1 and B2 must name the middle block in place of each other; a leftover direct entry would
    // make these vectors longer than one.
    EXPECT_EQ(b1->successors, BlockPointerVector{middle});
    EXPECT_EQ(b2->predecessors, BlockPointerVector{middle});
  }
}

TEST(DivideEdgeDeathTest, TheDividedEdgeCanNoLongerBeFound) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  BlockHandle b2 = add_block(graph, "B2");
  // Afterwards the path runs from B1 through M to B2, and B1's one edge leads to M, so a direct
  // lookup has nothing to find.
  graph.divide_edge(graph.add_edge(Edge(b1, b2, Edge::Branch)),
                    BasicBlock("M", graph.allocate_id(), {}));
  EXPECT_CONSISTENCY_FAILURE(b1->edge_to(b2), 216, "No edge from B1 to B2",
                             "false");
}

// --- divide_block ---------------------------------------------------------

TEST(DivideBlock, MovesTheInstructionsFromTheIndexOnWithoutCloning) {
  struct Case {
    // Instructions before this index stay and the rest move. With three instructions, 0 moves them
    // all, 2 moves only c, and 3 is still allowed and moves none.
    unsigned index;
    std::vector<std::string> kept;
    std::vector<std::string> moved;
  };
  const Case cases[] = {
      {0, {}, {"a", "b", "c"}},
      {2, {"a", "b"}, {"c"}},
      {3, {"a", "b", "c"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    ControlFlowGraph graph;
    CountedInstruction a("a"), b("b"), code_c("c");
    BlockHandle b3 = add_block(graph, "B3", {&a, &b, &code_c});
    // The pointers held by B3 before the division, in order. Equal texts would not tell a clone
    // from the original, but equal pointers do.
    std::vector<Instruction *> owned(b3->instructions.begin(),
                                     b3->instructions.end());
    const int alive = CountedInstruction::alive();

    BlockHandle second = graph.divide_block(b3, c.index, Edge::Branch, "");
    EXPECT_EQ(texts(*b3), c.kept);
    EXPECT_EQ(texts(*second), c.moved);
    EXPECT_EQ(CountedInstruction::alive(), alive);
    std::vector<Instruction *> now(b3->instructions.begin(),
                                   b3->instructions.end());
    now.insert(now.end(), second->instructions.begin(),
               second->instructions.end());
    EXPECT_EQ(now, owned);
  }
}

TEST(DivideBlock, NamesTheNewBlockByTheLabelOrWithSplit) {
  // An empty label makes the name from the old block's label plus _split; a label that is given is
  // used as it stands.
  const std::pair<std::string, std::string> cases[] = {{"", "B3_split"},
                                                       {"tail", "tail"}};
  for (const auto &[label, name] : cases) {
    ControlFlowGraph graph;
    BlockHandle b3 = add_block(graph, "B3");
    EXPECT_EQ(graph.divide_block(b3, 0, Edge::Branch, label)->label, name);
  }
}

TEST(DivideBlock, HandsEveryOutgoingEdgeToTheNewBlockInOrder) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  BlockHandle b3 = add_block(graph, "B3");
  BlockHandle b4 = add_block(graph, "B4");
  BlockHandle exit = graph.exit_block();
  EdgeHandle into = graph.add_edge(Edge(b1, b3, Edge::FallThrough));
  graph.add_edge(Edge(b3, b4, Edge::Branch));
  graph.add_edge(Edge(b3, b3, Edge::Branch));
  graph.add_edge(Edge(b3, exit, Edge::FallThrough));

  // Read before the call, because divide_block takes the next free id for the new block.
  const uint32_t expected_id = graph.next_id;
  // The type passed here is that of the edge joining the two halves; the edges handed over keep
  // their own types, as checked below.
  BlockHandle second = graph.divide_block(b3, 0, Edge::FallThrough, "");
  EXPECT_TRUE(adjacency_matches_edges(graph));
  EXPECT_EQ(second->id, expected_id);
  EXPECT_EQ(b3->successors, BlockPointerVector{second});
  EXPECT_EQ(b3->out_edges[0]->type, Edge::FallThrough);
  // The self-edge now leads from the new block back into B3.
  EXPECT_EQ(b3->predecessors, (BlockPointerVector{b1, second}));
  EXPECT_EQ(b3->in_edges[0], into);
  EXPECT_EQ(second->successors, (BlockPointerVector{b4, b3, exit}));
  std::vector<int32_t> types;
  for (EdgeHandle edge : second->out_edges)
    types.push_back(edge->type);
  EXPECT_EQ(types, (std::vector<int32_t>{Edge::Branch, Edge::Branch,
                                         Edge::FallThrough}));
  EXPECT_EQ(second->predecessors, BlockPointerVector{b3});
}

TEST(DivideBlockDeathTest, IndexPastTheInstructionsFailsTheAssertion) {
  ControlFlowGraph graph;
  CountedInstruction a("a");
  // With one instruction, index 1 is the last one accepted, so 2 is the smallest that fails.
  BlockHandle b3 = add_block(graph, "B3", {&a});
  EXPECT_ASSERTION_FAILURE(graph.divide_block(b3, 2, Edge::Branch, ""), 376,
                           "instruction <= block->instructions.size()");
}

// --- duplicate_block ------------------------------------------------------

TEST(DuplicateBlock, ClonesLabelAndInstructionsWithAFreshIdAndNoEdges) {
  const std::pair<std::string, std::string> cases[] = {{"x", "B3_clonedx"},
                                                       {"", "B3_cloned"}};
  for (const auto &[suffix, name] : cases) {
    SCOPED_TRACE(name);
    ControlFlowGraph graph;
    CountedInstruction a("a"), b("b");
    BlockHandle b3 = add_block(graph, "B3", {&a, &b});
    graph.add_edge(Edge(graph.entry_block(), b3, Edge::Branch));
    graph.add_edge(Edge(b3, graph.exit_block(), Edge::FallThrough));
    const uint32_t expected_id = graph.next_id;

    BlockHandle copy = graph.duplicate_block(b3, suffix);
    EXPECT_TRUE(adjacency_matches_edges(graph));
    EXPECT_EQ(copy->label, name);
    EXPECT_EQ(copy->id, expected_id);
    EXPECT_EQ(texts(*copy), texts(*b3));
    // The texts are equal but the pointers differ, so the copy holds instructions of its own.
    // Front and back cover both of the two instructions.
    EXPECT_NE(copy->instructions.front(), b3->instructions.front());
    EXPECT_NE(copy->instructions.back(), b3->instructions.back());
    EXPECT_TRUE(copy->in_edges.empty());
    EXPECT_TRUE(copy->out_edges.empty());
    EXPECT_EQ(b3->out_edges.size(), 1u);
  }
}

} // namespace

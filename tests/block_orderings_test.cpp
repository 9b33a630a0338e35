// The five block orderings on a table of small graphs, the layout order's
// choices and its handling of fall-through cycles, blocks with equal labels
// in the topological orders, and a long graph that a recursive or quadratic
// walk would not survive.
#include "ControlFlowGraph.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace structure;

namespace {

using namespace ir;
using graph_test::add_block;
using graph_test::find_block;
using graph_test::labels;
using Labels = std::vector<std::string>;

struct EdgeRow {
  const char *head;
  const char *tail;
  Edge::Type type;
};

// Blocks after entry and exit get ids from 2 on, in the order given.
void build(ControlFlowGraph &graph, const Labels &blocks,
           const std::vector<EdgeRow> &edges) {
  for (const std::string &label : blocks)
    add_block(graph, label);
  for (const EdgeRow &edge : edges)
    graph.add_edge(Edge(find_block(graph, edge.head),
                        find_block(graph, edge.tail), edge.type));
}

constexpr Edge::Type Br = Edge::Branch;
constexpr Edge::Type Ft = Edge::FallThrough;

struct OrderCase {
  const char *name;
  Labels blocks;
  std::vector<EdgeRow> edges;
  Labels topological;
  Labels reverse_topological;
  Labels pre;
  Labels post;
  Labels layout;
};

const OrderCase kOrderCases[] = {
    {"new graph",
     {},
     {},
     {"entry"},
     {"exit"},
     {"entry"},
     {"entry"},
     {"entry", "exit"}},
    {"chain",
     {"B1"},
     {{"entry", "B1", Ft}, {"B1", "exit", Ft}},
     {"entry", "B1", "exit"},
     {"exit", "B1", "entry"},
     {"entry", "B1", "exit"},
     {"exit", "B1", "entry"},
     {"entry", "B1", "exit"}},
    // B1 waits for B2, so the walk breaks into the loop at B1, which is
    // queued again after B2 and then dropped.
    {"loop",
     {"B1", "B2"},
     {{"entry", "B1", Br},
      {"B1", "B2", Br},
      {"B2", "B1", Br},
      {"B2", "exit", Br}},
     {"entry", "B1", "B2", "exit"},
     {"exit", "B2", "B1", "entry"},
     {"entry", "B1", "B2", "exit"},
     {"exit", "B2", "B1", "entry"},
     {"entry", "B1", "B2", "exit"}},
    // The successor pushed last is visited first; exit, marked when B2
    // pushed it, is not pushed again. The layout places the run B1, exit
    // from its first block.
    {"diamond",
     {"B1", "B2"},
     {{"entry", "B1", Br},
      {"entry", "B2", Ft},
      {"B1", "exit", Ft},
      {"B2", "exit", Br}},
     {"entry", "B1", "B2", "exit"},
     {"exit", "B1", "B2", "entry"},
     {"entry", "B2", "exit", "B1"},
     {"exit", "B2", "B1", "entry"},
     {"entry", "B2", "B1", "exit"}},
    {"edge back into entry",
     {"B1"},
     {{"entry", "B1", Br}, {"B1", "entry", Br}, {"B1", "exit", Br}},
     {"entry", "B1", "exit"},
     {"exit", "B1", "entry"},
     {"entry", "B1", "exit"},
     {"exit", "entry", "B1", "entry"},
     {"entry", "B1", "exit"}},
    {"unreachable block",
     {"B1"},
     {{"entry", "exit", Br}},
     {"entry", "exit"},
     {"exit", "entry"},
     {"entry", "exit"},
     {"exit", "entry"},
     {"entry", "exit", "B1"}},
    // B1 branches to B2 first, but its fall-through successor B3 follows it.
    {"fall-through successor first",
     {"B1", "B2", "B3"},
     {{"entry", "B1", Ft},
      {"B1", "B2", Br},
      {"B1", "B3", Ft},
      {"B3", "exit", Ft},
      {"B2", "exit", Br}},
     {"entry", "B1", "B2", "B3", "exit"},
     {"exit", "B3", "B2", "B1", "entry"},
     {"entry", "B1", "B3", "exit", "B2"},
     {"exit", "B3", "B2", "B1", "entry"},
     {"entry", "B1", "B3", "exit", "B2"}},
    // After entry the layout takes its last unplaced branch target, B2, over
    // the lowest unplaced id (exit); after B2 it has to take the lowest id.
    {"branch targets",
     {"B1", "B2", "B3"},
     {{"entry", "B3", Br}, {"entry", "B2", Br}},
     {"entry", "B3", "B2"},
     {"exit"},
     {"entry", "B2", "B3"},
     {"B2", "B3", "entry"},
     {"entry", "B2", "exit", "B1", "B3"}},
};

TEST(BlockOrderings, SmallGraphs) {
  for (const OrderCase &c : kOrderCases) {
    SCOPED_TRACE(c.name);
    ControlFlowGraph graph;
    build(graph, c.blocks, c.edges);
    EXPECT_EQ(labels(graph.topological_order()), c.topological);
    EXPECT_EQ(labels(graph.reverse_topological_order()), c.reverse_topological);
    EXPECT_EQ(labels(graph.pre_order()), c.pre);
    EXPECT_EQ(labels(graph.post_order()), c.post);
    EXPECT_EQ(labels(graph.layout_order()), c.layout);
  }
}

TEST(BlockOrderings, TopologicalOrdersCountBlocksWithEqualLabelsAsOne) {
  ControlFlowGraph graph;
  BlockHandle first = add_block(graph, "B1");
  BlockHandle second = add_block(graph, "B1");
  BlockHandle entry = graph.entry_block();
  BlockHandle exit = graph.exit_block();
  graph.add_edge(Edge(entry, first, Edge::Branch));
  graph.add_edge(Edge(entry, second, Edge::Branch));
  graph.add_edge(Edge(first, exit, Edge::Branch));
  graph.add_edge(Edge(second, exit, Edge::Branch));
  EXPECT_EQ(graph.topological_order(),
            (BlockPointerVector{entry, first, exit}));
  EXPECT_EQ(graph.reverse_topological_order(),
            (BlockPointerVector{exit, first, entry}));
}

TEST(LayoutOrder, TakesUnplacedBlocksByIdThenByListPosition) {
  ControlFlowGraph graph;
  for (auto [label, id] : {std::pair<const char *, uint32_t>{"late", 7},
                           {"early", 3},
                           {"twin1", 5},
                           {"twin2", 5}})
    graph.add_block(BasicBlock(label, id, {}));
  EXPECT_EQ(labels(graph.layout_order()),
            (Labels{"entry", "exit", "early", "twin1", "twin2", "late"}));
}

// A cycle of fall-through edges has no first block: the blocks still
// unplaced when the layout meets it follow in id order. A fall-through edge
// into the entry block that closes no cycle places the entry block again.
TEST(LayoutOrder, FallThroughCyclesEndInIdOrder) {
  struct Case {
    const char *name;
    Labels blocks;
    std::vector<EdgeRow> edges;
    Labels layout;
  };
  const Case cases[] = {
      {"cycle of two",
       {"B1", "B2"},
       {{"entry", "B1", Br},
        {"B1", "B2", Ft},
        {"B2", "B1", Ft},
        {"B2", "exit", Br}},
       {"entry", "exit", "B1", "B2"}},
      {"cycle through entry",
       {"B1", "B2"},
       {{"entry", "B1", Ft}, {"B1", "entry", Ft}, {"B1", "exit", Br}},
       {"entry", "B1", "exit", "B2"}},
      {"fall-through self-edge",
       {"B1"},
       {{"entry", "B1", Br}, {"B1", "B1", Ft}},
       {"entry", "exit", "B1"}},
      {"fall-through into entry without a cycle",
       {"B1"},
       {{"entry", "B1", Br}, {"B1", "entry", Ft}},
       {"entry", "B1", "entry", "exit"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ControlFlowGraph graph;
    build(graph, c.blocks, c.edges);
    EXPECT_EQ(labels(graph.layout_order()), c.layout);
  }
}

// entry falls through to B1 and to B2; after B1 and exit, B2's run would
// start at the placed entry block.
TEST(LayoutOrderDeathTest, SecondFallThroughOutOfAPlacedBlockEndsTheProgram) {
  ControlFlowGraph graph;
  build(graph, {"B1", "B2"}, {{"entry", "B1", Ft}, {"entry", "B2", Ft}});
  EXPECT_CONSISTENCY_FAILURE(graph.layout_order(), 741,
                             "entry has multiple fallthrough branches.",
                             "unscheduled.count((*edge)->head) != 0");
}

// A chain of blocks that each loop on themselves: every block waits for
// itself, so each step of the topological orders breaks into a cycle.
TEST(BlockOrderings, LongChainOfSelfLoops) {
  const int length = 100000;
  ControlFlowGraph graph;
  Labels chain;
  BlockHandle previous = graph.entry_block();
  for (int i = 1; i <= length; ++i) {
    chain.push_back("B" + std::to_string(i));
    BlockHandle block = add_block(graph, chain.back());
    graph.add_edge(Edge(block, block, Edge::Branch));
    graph.add_edge(Edge(previous, block, Edge::FallThrough));
    previous = block;
  }
  graph.add_edge(Edge(previous, graph.exit_block(), Edge::FallThrough));

  Labels forward{"entry"};
  forward.insert(forward.end(), chain.begin(), chain.end());
  forward.push_back("exit");
  const Labels backward(forward.rbegin(), forward.rend());
  EXPECT_EQ(labels(graph.topological_order()), forward);
  EXPECT_EQ(labels(graph.reverse_topological_order()), backward);
  EXPECT_EQ(labels(graph.pre_order()), forward);
  EXPECT_EQ(labels(graph.post_order()), backward);
  EXPECT_EQ(labels(graph.layout_order()), forward);
}

} // namespace

// Tests of the loop search, the cyclic recogniser and the loop preparation on
// small graphs, one table row per graph.
#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {
namespace {

using namespace analysis;

TEST(FindLoop, Table) {
  struct Row {
    const char *name;
    std::vector<std::string> graph;
    const char *node;
    const char *latch; // "null" for none
    const char *body;
  };
  // A self edge yields to a longer loop whichever of the two was added first: the third and fourth
  // rows both take the other node as latch. With two longer loops, B2->B1 gives the body {B1, B2};
  // B3 lies outside it, so B3 becomes the latch with its own body {B1, B2, B3}.
  const Row rows[] = {
      {"self loop", {"entry->B1", "B1->B1", "B1->exit"}, "B1", "B1", "B1"},
      {"two-node loop",
       {"entry->B1", "B1->B2", "B2->B1", "B1->exit"},
       "B1",
       "B2",
       "B1 B2"},
      {"self edge and a later latch",
       {"entry->B1", "B1->B1", "B1->B2", "B2->B1", "B2->exit"},
       "B1",
       "B2",
       "B1 B2"},
      {"self edge and an earlier latch",
       {"entry->B2", "B2->B2", "B2->B1", "B1->B2", "B1->exit"},
       "B2",
       "B1",
       "B1 B2"},
      {"three-node body",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B3->exit"},
       "B1",
       "B3",
       "B1 B2 B3"},
      {"later latch outside the first body is taken with its own body",
       {"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->B1", "B3->exit"},
       "B1",
       "B3",
       "B1 B2 B3"},
      {"later latch inside the first body is passed over",
       {"entry->B1", "B1->B3", "B3->B2", "B2->B1", "B3->B1", "B2->exit"},
       "B1",
       "B2",
       "B1 B2 B3"},
      {"a node that reaches the latch but not from the header stays out",
       {"entry->B1", "entry->B2", "B1->B2", "B2->B1", "B2->exit"},
       "B1",
       "B2",
       "B1 B2"},
      {"body of an irreducible inner loop holds the outer header",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->B2", "B2->B4", "B4->B1",
        "B4->exit"},
       "B2",
       "B3",
       "B1 B2 B3 B4"},
      {"no back edge", {"entry->B1", "B1->exit"}, "B1", "null", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    AnalysisGraph g(row.graph);
    g.number();
    // exit lies in no expected body, so a search that only added nodes would leave it in the
    // printed labels. The row without a back edge needs the set emptied too, although its latch is
    // null.
    NodeSet members{g.node("exit")}; // emptied first
    RegionNode *latch = g.sa.find_loop(g.node(row.node), g.sa.nodes, members);
    EXPECT_EQ(label_of(latch), row.latch);
    EXPECT_EQ(labels(members), row.body);
  }
}

// The fields from branches on have defaults, so a row may stop after follow. A row that overrides
// edge classes has to spell out every field before them, hence its run of empty strings and the
// zero.
struct CyclicRow {
  const char *name;
  std::vector<std::string> graph;
  const char *header;
  int result;
  const char *follow;           // the follow written ("null")
  const char *branches = "";    // recorded in the analysis-wide list
  const char *unreachable = ""; // pruned nodes afterwards
  // After a `Changed`, a fresh numbering and search at the same header give
  // this result (0 when not checked) with this follow.
  int rerun = 0;
  const char *rerun_follow = "";
  std::vector<ClassOverride> classes = {};
};

// Runs the search on the current numbering and hands the body it found to the recogniser. With no
// latch the recogniser is not called: the result is -1 and follow keeps its old value. latch is
// written in both cases, so callers can check its mark afterwards.
int search_and_recognize(AnalysisGraph &g, const char *header,
                         RegionNode *&follow, RegionNode *&latch) {
  NodeSet members;
  latch = g.sa.find_loop(g.node(header), g.sa.nodes, members);
  if (!latch)
    return -1;
  return g.sa.recognize_cyclic(g.sa.nodes, members, g.node(header), latch,
                               follow, g.entry_node());
}

TEST(RecognizeCyclic, Table) {
  // In the row with a latch exit besides the header exit, the header's edge makes B3 the follow,
  // so B2->B4 is cut and recorded. B4 and B5 can then no longer be reached from entry and are
  // pruned. The result is Changed; the second pass finds nothing left to cut and gives
  // NaturalLoop.
  const CyclicRow rows[] = {
      {"self loop with a later other successor",
       {"entry->B1", "B1->B1", "B1->B2", "B2->exit"},
       "B1",
       SelfLoop,
       "B2"},
      {"self loop with an earlier other successor",
       {"entry->B2", "B2->B2", "B2->B1", "B1->exit"},
       "B2",
       SelfLoop,
       "B1"},
      {"self loop with two other successors: the first is the follow",
       {"entry->B1", "B1->B1", "B1->B2", "B1->B3", "B2->exit", "B3->exit"},
       "B1",
       SelfLoop,
       "B2"},
      {"self loop that is its own only successor",
       {"entry->B1", "B1->B1"},
       "B1",
       SelfLoop,
       "null",
       "",
       "exit"},
      {"loop leaving from the header",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->exit"},
       "B1",
       NaturalLoop,
       "B3"},
      {"loop leaving from the latch",
       {"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->exit"},
       "B1",
       NaturalLoop,
       "B3"},
      {"endless loop has no follow",
       {"entry->B1", "B1->B2", "B2->B1"},
       "B1",
       NaturalLoop,
       "null",
       "",
       "exit"},
      {"body of three waits, marked",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B1->B4", "B4->exit"},
       "B1",
       NoRegion,
       "B4"},
      {"latch exit besides the header exit is given up and pruned",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B2->B4", "B3->exit",
        "B4->B5", "B5->exit"},
       "B1",
       Changed,
       "B3",
       "B2->B4",
       "B4 B5",
       NaturalLoop,
       "B3"},
      {"second exit of the header is given up",
       {"entry->B1", "B1->B2", "B2->B1", "B1->B3", "B1->B4", "B3->exit",
        "B4->exit"},
       "B1",
       Changed,
       "B3",
       "B1->B4",
       "B4",
       NaturalLoop,
       "B3"},
      {"another body node's exit to the follow goes unrecorded",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B2->B3", "B3->exit"},
       "B1",
       Changed,
       "B3",
       "",
       "",
       NaturalLoop,
       "B3"},
      {"follow taken from the latch: another node's exit to it unrecorded",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B2->B4", "B3->B4",
        "B4->exit"},
       "B1",
       Changed,
       "B4",
       "",
       "",
       NoRegion,
       "B4"},
      {"side entry into the latch",
       {"entry->B1", "entry->B2", "B1->B2", "B2->B1", "B2->exit"},
       "B1",
       Changed,
       "exit",
       "entry->B2",
       "",
       NaturalLoop,
       "exit"},
      {"second back edge from inside the body goes unrecorded",
       {"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->B1", "B3->exit"},
       "B1",
       Changed,
       "exit"},
      {"back edge from outside the body is given up and recorded",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->B1", "B2->exit"},
       "B1",
       Changed,
       "B2",
       "B2->B1"},
      {"outside back edge that the header cannot lose refuses the loop",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->exit"},
       "B1",
       NoRegion,
       "B3",
       "",
       "",
       0,
       "",
       {{"entry", "B1", BackEdge}}},
      {"back edge out of the header refuses the loop",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->exit"},
       "B1",
       NoRegion,
       "B3",
       "",
       "",
       0,
       "",
       {{"B1", "B3", BackEdge}}},
      {"latch with two predecessors",
       {"entry->B1", "B1->B2", "B2->B2", "B2->B1", "B2->exit"},
       "B1",
       NoRegion,
       "exit"},
      {"irreducible inner loop: its side entry cuts off all but the entry",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->B2", "B2->B4", "B4->B1",
        "B4->exit"},
       "B2",
       Changed,
       "null",
       "entry->B1",
       "exit B1 B2 B3 B4"},
  };
  for (const CyclicRow &row : rows) {
    SCOPED_TRACE(row.name);
    AnalysisGraph g(row.graph);
    g.number();
    // Overrides go in between numbering and search, so that the search and the recogniser both
    // work on the changed classes.
    for (const ClassOverride &o : row.classes)
      g.set_class(o.from, o.to, o.cls);
    // Because this starts as a real node, the rows that expect null prove that null is written and
    // not merely left over.
    RegionNode *follow = g.node("entry"); // must be overwritten
    RegionNode *latch = nullptr;
    int result = search_and_recognize(g, row.header, follow, latch);
    // Asserted because the checks below depend on the result. A wrong one ends the whole test, so
    // later rows do not run.
    ASSERT_EQ(result, row.result);
    EXPECT_EQ(label_of(follow), row.follow);
    EXPECT_EQ(pairs(g.sa.unstructured_branches), row.branches);
    EXPECT_EQ(labels(g.sa.unreachable_nodes), row.unreachable);
    EXPECT_TRUE(g.verify());

    RegionNode *header = g.node(row.header);
    // Marks are not checked for self loops. NoRegion rows are checked like the others: a refused
    // loop still has to name its follow and its latch.
    if (row.result != SelfLoop) {
      // The preparation marks the loop whatever it did to the graph.
      EXPECT_TRUE(Reducer::loop_follow_mark(header));
      EXPECT_EQ(label_of(Reducer::loop_follow_of(header)), row.follow);
      EXPECT_TRUE(Reducer::latch_mark(latch));
    }
    if (row.rerun) {
      // The second pass works on the graph as the first left it, so it needs new numbers. In the
      // row with a side entry into the latch, entry->B2 is gone by now, B1 and B2 form a plain
      // loop left from B2, and the result is NaturalLoop with follow exit.
      g.number();
      RegionNode *again = nullptr;
      RegionNode *rerun_latch = nullptr;
      EXPECT_EQ(search_and_recognize(g, row.header, again, rerun_latch),
                row.rerun);
      EXPECT_EQ(label_of(again), row.rerun_follow);
    }
  }
}

TEST(RecognizeCyclic, RecordFlagsOfEachKindOfGiveUp) {
  // An outside back edge goes on the header too; side entries and stray
  // exits go on the analysis-wide list only.
  {
    // B2 and B3 both jump back to B1. The search takes B3 as latch with the body {B1, B3}, which
    // leaves B2 outside, so B2->B1 is the edge that is cut.
    AnalysisGraph g(
        {"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->B1", "B2->exit"});
    g.number();
    RegionNode *follow = nullptr, *latch = nullptr;
    ASSERT_EQ(search_and_recognize(g, "B1", follow, latch), Changed);
    EXPECT_EQ(pairs(g.node("B1")->cut_edges_in), "B2->B1");
    EXPECT_FALSE(g.node("B2")->succs.count(g.node("B1")));
  }
  {
    AnalysisGraph g({"entry->B1", "entry->B2", "B1->B2", "B2->B1", "B2->exit"});
    g.number();
    RegionNode *follow = nullptr, *latch = nullptr;
    ASSERT_EQ(search_and_recognize(g, "B1", follow, latch), Changed);
    EXPECT_TRUE(g.node("B2")->cut_edges_in.empty());
    EXPECT_EQ(labels(g.node("B2")->preds), "B1");
  }
  {
    AnalysisGraph g(
        {"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->B1", "B3->exit"});
    g.number();
    RegionNode *follow = nullptr, *latch = nullptr;
    ASSERT_EQ(search_and_recognize(g, "B1", follow, latch), Changed);
    EXPECT_EQ(label_of(latch), "B3");
    // B2->B1 starts inside the body {B1, B2, B3}. It disappears from the preds of B1 without a
    // record on B1, unlike the outside edge of the first case.
    EXPECT_TRUE(g.node("B1")->cut_edges_in.empty());
    EXPECT_EQ(labels(g.node("B1")->preds), "entry B3");
  }
}

// The answer tells whether the graph was changed. These loops have at most one exit and no side
// entry, so nothing has to be cut, but the marks are set all the same.
TEST(PrepareLoop, UnchangedLoopIsMarkedAndAnswersFalse) {
  struct Row {
    std::vector<std::string> graph;
    const char *follow;
  };
  const Row rows[] = {
      {{"entry->B1", "B1->B2", "B1->B3", "B2->B1", "B3->exit"}, "B3"},
      {{"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->exit"}, "B3"},
      {{"entry->B1", "B1->B2", "B2->B1"}, "null"},
  };
  for (const Row &row : rows) {
    AnalysisGraph g(row.graph);
    g.number();
    NodeSet members;
    RegionNode *latch = g.sa.find_loop(g.node("B1"), g.sa.nodes, members);
    ASSERT_EQ(label_of(latch), "B2");
    RegionNode *follow = nullptr;
    EXPECT_FALSE(g.sa.prepare_loop(g.sa.nodes, members, g.node("B1"), latch,
                                   follow, g.entry_node()));
    EXPECT_EQ(label_of(follow), row.follow);
    // In the third row the follow is null, and this mark is what tells a loop without a follow
    // from a node that was not marked.
    EXPECT_TRUE(Reducer::loop_follow_mark(g.node("B1")));
    EXPECT_EQ(label_of(Reducer::loop_follow_of(g.node("B1"))), row.follow);
    EXPECT_TRUE(Reducer::latch_mark(g.node("B2")));
    EXPECT_FALSE(Reducer::latch_mark(g.node("B1")));
  }
}

TEST(PrepareLoop, PrunedNodesKeepTheStaleEdgesTheirPruningLeft) {
  // The side entry into B1 is the only way from the entry into the loop, so
  // giving it up prunes everything but the entry; the exit from B4 is then
  // gone from B4's own successors, so no exit and no follow remain.
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->B2",
                   "B2->B4", "B4->B1", "B4->exit"});
  g.number();
  NodeSet members;
  // The answer is latch B3 with the body {B1, B2, B3, B4}: the path B2, B4, B1, B3 leads back to
  // B2, so the outer header belongs to the inner loop's body and its edge from entry counts as a
  // side entry.
  RegionNode *latch = g.sa.find_loop(g.node("B2"), g.sa.nodes, members);
  // Starts as a real node so that the null below shows a write.
  RegionNode *follow = g.node("exit");
  EXPECT_TRUE(g.sa.prepare_loop(g.sa.nodes, members, g.node("B2"), latch,
                                follow, g.entry_node()));
  EXPECT_EQ(follow, nullptr);
  EXPECT_EQ(labels(g.sa.nodes), "entry");
  // Pruning takes nodes out of the set but does not tidy all edges between them. B4 has lost its
  // successors, yet exit still lists B4 as a predecessor, so succs and preds of pruned nodes need
  // not match and must not be relied on.
  EXPECT_EQ(labels(g.node("B1")->succs), "B2 B3");
  EXPECT_EQ(labels(g.node("B4")->succs), "");
  EXPECT_EQ(labels(g.node("exit")->preds), "B4");
}

} // namespace
} // namespace analysis_test

// Tests of the multi-way tests on hand-built graphs whose head has more than
// two successors: each row gives the answer of the four functions (each on a
// fresh graph) and of the acyclic recogniser that combines them.
#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {
namespace {

using namespace analysis;

// The wanted outcome of one of the four functions on one row. `holds` is compared with the
// returned value on every call, while `detail` is compared only when the call in fact returned
// true, so a refusal can carry an empty `detail`.
struct Expected {
  bool holds;
  // Matching functions: the follow they set ("null"); repairs: the branches
  // given up, in order.
  const char *detail;
};

// One graph with the answers wanted from five separate runs on it. The rows are filled by
// position, so the order of the fields is part of the format: a new field belongs at the end with
// a default, or every row shifts. A row that needs `classes` must also write out `members` and
// `follow`, if only as "".
struct Row {
  const char *name;
  // One edge per string, written "from->to". The graph is built anew from this list for each run,
  // so a repair in one run cannot affect the next.
  std::vector<std::string> graph;
  // Label of the node handed over as the head of the branch. It is "entry" in the simple rows.
  // Rows that need an arm entered from outside use a lower node, as with head "B1", where "B5->B2"
  // enters the arm B2 from beside the branch.
  const char *head;
  // Given in the order of `Function`. The two match fields name a node in `detail`, such as "B4",
  // while the two repair fields list edges separated by spaces, such as "B5->B2 B6->B2".
  Expected match, match_default, repair, repair_default;
  // The acyclic recogniser on the same graph: result, and for a region its
  // members and follow, for `Changed` the branches given up.
  int result;
  // Not read when `result` is NoRegion, so such rows leave it out or write "".
  const char *members = "";
  // Read only when a region is found. A region without a follow needs "null" here, since the
  // default "" would not equal the text that `label_of` gives for a null node.
  const char *follow = "";
  // Edge classes to force on the graph once it is numbered. For example {"B5", "B2", BackEdge}
  // makes the edge from B5 to B2 count as a back edge although the shape of the graph does not
  // make it one.
  std::vector<ClassOverride> classes = {};
};

// Writes the successor sets as text, so that two states of a graph can be compared and a
// difference is readable in the failure message. A node gives a piece such as "entry:B1 B2 B3;",
// and one without successors still gives its label. Edge classes are not part of the text, so a
// changed class would not show.
std::string live_edges(AnalysisGraph &g) {
  std::string text;
  for (RegionNode *n : g.sa.nodes)
    text += n->block->label + ":" + labels(n->succs) + ";";
  return text;
}

enum class Function { Match, MatchDefault, Repair, RepairDefault };

// Runs one of the four functions on a fresh graph and checks its answer together with its effect
// on the graph. A successful repair must have removed exactly the edges it reports. In every other
// case, a match or any refusal, the graph must be as it was.
void check_function(const Row &c, Function which, const Expected &expected) {
  AnalysisGraph g(c.graph);
  g.number();
  // Applied after number(), so the class given by the row is the one the tested function sees.
  for (const ClassOverride &o : c.classes)
    g.set_class(o.from, o.to, o.cls);
  // Taken after the setup and just before the call, so any difference found later comes from the
  // call itself.
  const std::string before = live_edges(g);
  RegionNode *head = g.node(c.head);
  // Starts as null, so a match that leaves it alone reads as "null", the same as one that finds no
  // follow.
  RegionNode *follow = nullptr;
  bool holds = false;
  switch (which) {
  case Function::Match:
    holds = g.sa.match_case(g.sa.nodes, head, follow);
    break;
  case Function::MatchDefault:
    holds = g.sa.match_case_with_default(g.sa.nodes, head, follow);
    break;
  case Function::Repair:
    holds = g.sa.repair_case(g.sa.nodes, head, g.entry_node());
    break;
  case Function::RepairDefault:
    // The follow is passed because the signature asks for it, but its value is not checked for a
    // repair; only the edges given up are.
    holds =
        g.sa.repair_case_with_default(g.sa.nodes, head, follow, g.entry_node());
    break;
  }
  // A mismatch does not stop the function, and the checks below go by the actual `holds`, not the
  // wanted one. A repair that succeeds where the row says `no` therefore also reports its list of
  // edges against "".
  EXPECT_EQ(holds, expected.holds);
  EXPECT_TRUE(g.verify());
  const bool repairs =
      which == Function::Repair || which == Function::RepairDefault;
  if (repairs && holds) {
    EXPECT_EQ(pairs(g.sa.unstructured_branches), expected.detail);
    // The list alone would not prove that the edges are gone. The pairs name blocks, so `leaf_of`
    // finds the node of each block before its successors are searched: after giving up "B5->B2",
    // B5 must no longer have B2 as a successor.
    for (const BlockPair &pair : g.sa.unstructured_branches)
      EXPECT_FALSE(
          g.sa.leaf_of(pair.first)->succs.count(g.sa.leaf_of(pair.second)));
    // The comparison with `before` must be skipped here, since a successful repair changes the
    // edges.
    return;
  }
  // This also catches a repair that gives up some edges and then refuses because of a later arm,
  // which would leave the graph half changed.
  EXPECT_EQ(live_edges(g), before) << "graph unchanged";
  EXPECT_TRUE(g.sa.unstructured_branches.empty());
  if (!repairs && holds) {
    EXPECT_EQ(label_of(follow), expected.detail);
  }
}

// Runs the recogniser that combines the four functions, on its own fresh graph with the same head
// and classes.
void check_acyclic(const Row &c) {
  AnalysisGraph g(c.graph);
  g.number();
  for (const ClassOverride &o : c.classes)
    g.set_class(o.from, o.to, o.cls);
  NodeSet members;
  RegionNode *region_entry = nullptr;
  RegionNode *follow = nullptr;
  int result = g.sa.recognize_acyclic(g.sa.nodes, g.node(c.head), members,
                                      region_entry, follow, g.entry_node());
  // The checks below depend on which result came back, so a wrong one ends this function. The
  // caller goes on with the next row.
  ASSERT_EQ(result, c.result);
  // After a repair there is no region yet, so the row's `members` field holds the edges given up
  // instead of node labels.
  if (result == Changed) {
    EXPECT_EQ(pairs(g.sa.unstructured_branches), c.members);
    return;
  }
  if (result == NoRegion)
    return;
  EXPECT_EQ(labels(members), c.members);
  EXPECT_EQ(label_of(follow), c.follow);
  // Only a Case must start at the head. A Block may begin above it, as in the row with members
  // "entry B5", so its entry is not compared.
  if (result == analysis::Case) {
    EXPECT_EQ(region_entry, g.node(c.head));
  }
}

const Expected no = {false, ""};

TEST(MultiwayRecognition, Table) {
  // Rows where several functions hold also fix their order of precedence. With "B1->B3" and
  // "B2->B3", both the default match and `repair_case` hold, and the result is Case, so a match
  // wins over a repair. With "B3->B4 B6->B2 B7->B2" against "B6->B2 B7->B2", both repairs hold and
  // the list of `repair_case` is the one given up. `repair_case_with_default` decides only where
  // the plain repair refuses, as with "B1->B4 B6->B4".
  const Row cases[] = {
      {"arms meet at one outside node",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B4", "B2->B4", "B3->B4",
        "B4->exit"},
       "entry",
       {true, "B4"},
       no,
       no,
       no,
       Case,
       "entry B1 B2 B3",
       "B4"},
      {"an arm falls into an arm entered only from the head and it",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B2", "B2->B4", "B3->B4",
        "B4->exit"},
       "entry",
       {true, "B4"},
       no,
       no,
       no,
       Case,
       "entry B1 B2 B3",
       "B4"},
      {"all arms end",
       {"entry->B1", "entry->B2", "entry->B3"},
       "entry",
       {true, "null"},
       no,
       no,
       no,
       Case,
       "entry B1 B2 B3",
       "null"},
      {"an arm leads straight back to the head",
       {"entry->B1", "entry->B2", "entry->B3", "B1->entry", "B2->B4", "B3->B4",
        "B4->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an arm ends and the follow reaches the head",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B4", "B2->B4", "B4->entry",
        "B4->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"no arm ends: the follow reaching the head is not tested",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B4", "B2->B4", "B3->B4",
        "B4->entry", "B4->exit"},
       "entry",
       {true, "B4"},
       no,
       no,
       no,
       Case,
       "entry B1 B2 B3",
       "B4"},
      {"an arm entered by two arms is the default",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B3", "B2->B3", "B3->exit"},
       "entry",
       no,
       {true, "B3"},
       {true, "B2->B3"},
       no,
       Case,
       "entry B1 B2",
       "B3"},
      {"a default without successors",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B3", "B2->B3"},
       "entry",
       no,
       {true, "B3"},
       {true, "B2->B3"},
       no,
       Case,
       "entry B1 B2",
       "B3"},
      {"back edge from the head into an arm that has a successor",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B3", "B2->B3", "B3->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion,
       "",
       "",
       {{"entry", "B1", BackEdge}}},
      {"the default candidate leads to the head before any arm",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B3", "B2->B3", "B3->entry"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an ending arm and a default that does not reach the head",
       {"entry->B1", "entry->B2", "entry->B3", "entry->B4", "B1->B3", "B2->B3",
        "B3->B5", "B5->exit"},
       "entry",
       no,
       {true, "B3"},
       {true, "B2->B3"},
       no,
       Case,
       "entry B1 B2 B4",
       "B3"},
      {"an ending arm and a default that reaches the head",
       {"entry->B1", "entry->B2", "entry->B3", "entry->B4", "B1->B3", "B2->B3",
        "B3->B5", "B5->entry"},
       "entry",
       no,
       no,
       no,
       no,
       // The chain test comes first and takes in B5 above the head.
       Block,
       "entry B5",
       "entry"},
      {"an arm entered from two outside nodes",
       {"entry->B1", "entry->B5", "entry->B6", "B1->B2", "B1->B3", "B1->B4",
        "B2->B7", "B3->B7", "B4->B7", "B7->exit", "B5->B2", "B6->B2"},
       "B1",
       no,
       no,
       {true, "B5->B2 B6->B2"},
       no,
       Changed,
       "B5->B2 B6->B2"},
      {"an arm entered from one outside node",
       {"entry->B1", "entry->B5", "B1->B2", "B1->B3", "B1->B4", "B2->B7",
        "B3->B7", "B4->B7", "B7->exit", "B5->B2"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an outside entry with class BackEdge into a three-entry arm",
       {"entry->B1", "entry->B5", "entry->B6", "B1->B2", "B1->B3", "B1->B4",
        "B2->B7", "B3->B7", "B4->B7", "B7->exit", "B5->B2", "B6->B2"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion,
       "",
       "",
       {{"B5", "B2", BackEdge}}},
      {"a later arm's back edge stops the repair before any give-up",
       {"entry->B1", "entry->B5", "entry->B6", "B1->B2", "B1->B3", "B1->B4",
        "B2->B7", "B3->B7", "B4->B7", "B7->exit", "B5->B2", "B6->B2"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion,
       "",
       "",
       {{"B1", "B3", BackEdge}}},
      {"back edge from the head into an arm",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B4", "B2->B4", "B3->B4",
        "B4->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion,
       "",
       "",
       {{"entry", "B2", BackEdge}}},
      {"a default arm and an arm entered from outside",
       {"entry->B1", "entry->B6", "entry->B7", "B1->B2", "B1->B3", "B1->B4",
        "B2->B4", "B3->B4", "B4->exit", "B6->B2", "B7->B2"},
       "B1",
       no,
       no,
       {true, "B3->B4 B6->B2 B7->B2"},
       {true, "B6->B2 B7->B2"},
       Changed,
       "B3->B4 B6->B2 B7->B2"},
      {"the default version refuses a back edge into a later arm",
       {"entry->B1", "entry->B6", "entry->B7", "B1->B2", "B1->B3", "B1->B4",
        "B2->B4", "B3->B4", "B4->exit", "B6->B2", "B7->B2"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion,
       "",
       "",
       {{"B1", "B3", BackEdge}}},
      {"two arms falling into each other",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B2", "B2->B1", "B3->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an arm with two successors",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B3", "B1->B4", "B2->B3",
        "B3->exit", "B4->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an arm falls into an arm created after it and before the head",
       {"entry->B2", "entry->B6", "B6->B2", "B2->B1", "B2->B3", "B2->B4",
        "B1->B3", "B3->B5", "B4->B5", "B5->exit"},
       "B2",
       {true, "B5"},
       no,
       no,
       no,
       Case,
       "B1 B2 B3 B4",
       "B5"},
      {"of two default candidates the first in order is the default",
       {"entry->B1", "entry->B2", "entry->B3", "entry->B4", "entry->B5",
        "B1->B3", "B2->B3", "B3->exit", "B5->B4"},
       "entry",
       no,
       {true, "B3"},
       {true, "B2->B3"},
       no,
       Case,
       "entry B1 B2 B4 B5",
       "B3"},
      {"an arm entered from outside the branch is no default",
       {"entry->B1", "entry->B5", "B1->B2", "B1->B3", "B1->B4", "B5->B2",
        "B2->exit"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"the follow among the entries of a crowded arm",
       {"entry->B1", "entry->B6", "B1->B2", "B1->B3", "B1->B4", "B2->B5",
        "B3->B5", "B5->B4", "B5->exit", "B6->B4"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"every arm leads back to the head",
       {"entry->B1", "B1->B2", "B1->B3", "B1->B4", "B2->B1", "B3->B1",
        "B4->B1"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"arms lead back to the head after an arm entered from outside",
       {"entry->B1", "entry->B5", "entry->B6", "B1->B2", "B1->B3", "B1->B4",
        "B2->B3", "B3->B1", "B4->B1", "B5->B2", "B6->B2"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"arms meet at two different nodes",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B4", "B2->B5", "B3->B4",
        "B4->exit", "B5->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"arms meet at two different nodes and one is entered from outside",
       {"entry->B1", "entry->B6", "entry->B7", "B1->B2", "B1->B3", "B1->B4",
        "B2->B5", "B3->B8", "B4->B5", "B5->exit", "B8->exit", "B6->B4",
        "B7->B4"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an arm entered from outside and from the follow, with a default",
       {"entry->B1", "entry->B2", "entry->B6", "B1->B4", "B2->B3", "B2->B4",
        "B2->B5", "B3->B1", "B4->B3", "B6->B4"},
       "B2",
       no,
       no,
       no,
       {true, "B1->B4 B6->B4"},
       Changed,
       "B1->B4 B6->B4"},
      {"a default, and an arm that leads outside the branch",
       {"entry->B1", "entry->B6", "entry->B7", "B1->B2", "B1->B3", "B1->B4",
        "B1->B5", "B2->B4", "B3->B4", "B4->exit", "B5->exit", "B6->B2",
        "B7->B2"},
       "B1",
       no,
       no,
       {true, "B3->B4 B6->B2 B7->B2"},
       no,
       Changed,
       "B3->B4 B6->B2 B7->B2"},
      {"two arms falling into each other beside a default",
       {"entry->B1", "entry->B2", "entry->B3", "entry->B4", "B1->B2", "B2->B1",
        "B3->B4", "B4->exit"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
      {"two arms falling into each other beside a crowded arm",
       {"entry->B1", "entry->B6", "entry->B7", "B1->B2", "B1->B3", "B1->B4",
        "B1->B5", "B2->B3", "B3->B2", "B4->B5", "B5->exit", "B6->B4", "B7->B4"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      {"an arm entered from one outside node beside a crowded arm",
       {"entry->B1", "entry->B5", "entry->B6", "entry->B8", "B1->B2", "B1->B3",
        "B1->B4", "B2->B7", "B3->B7", "B4->B7", "B7->exit", "B5->B2", "B6->B3",
        "B8->B3"},
       "B1",
       no,
       no,
       no,
       no,
       NoRegion},
      // The head is reached only through the crowded arm; a stale class hides
      // that its edge into the arm is a back edge, so the reachability guard
      // alone keeps the arm's last way in.
      {"the repair keeps the last entry that reaches the arm",
       {"entry->B5", "entry->B6", "B5->B2", "B6->B2", "B1->B2", "B1->B3",
        "B1->B4", "B2->B7", "B3->B7", "B4->B7", "B7->B1", "B7->exit"},
       "B1",
       no,
       no,
       {true, "B5->B2"},
       no,
       Changed,
       "B5->B2",
       "",
       {{"B1", "B2", TreeEdge}}},
      {"an arm whose successor is itself",
       {"entry->B1", "entry->B2", "entry->B3", "B1->B1"},
       "entry",
       no,
       no,
       no,
       no,
       NoRegion},
  };
  // The trace adds the row's name to each failure message, without which a failure inside the
  // shared check functions would not tell which graph it came from.
  for (const Row &c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The braces end this trace before the next check, so a failure names one function and not
      // those that ran earlier too.
      SCOPED_TRACE("match_case");
      check_function(c, Function::Match, c.match);
    }
    {
      SCOPED_TRACE("match_case_with_default");
      check_function(c, Function::MatchDefault, c.match_default);
    }
    {
      SCOPED_TRACE("repair_case");
      check_function(c, Function::Repair, c.repair);
    }
    {
      SCOPED_TRACE("repair_case_with_default");
      check_function(c, Function::RepairDefault, c.repair_default);
    }
    {
      SCOPED_TRACE("recognize_acyclic");
      // Independent of the four runs above: it builds its own graph and sees none of their
      // repairs.
      check_acyclic(c);
    }
  }
}

} // namespace
} // namespace analysis_test

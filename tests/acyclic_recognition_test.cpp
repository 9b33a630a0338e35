// Tests of the acyclic recogniser on small graphs: the chain test and every
// two-way pattern, one table row per graph.
#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {
namespace {

using namespace analysis;

// One table row, filled by position as an aggregate, so the order of the fields is part of every
// row. A row stops early where the defaults fit: a NoRegion row usually ends after its result. A
// row that sets a late field must spell out the ones before it, hence the four empty strings in
// front of many class lists. A new field belongs at the end, with a default.
struct Case {
  const char *name;
  // Edges written "from->to". A node that never stands on the left has no successors, which is how
  // the rows make an arm end: in "entry->B1", "entry->B2" both arms do.
  std::vector<std::string> graph;
  const char *head;
  // Decides which later fields count: members, region_entry and follow for a region, branches for
  // Changed, none of them for NoRegion.
  int result;
  // Region results: members in set order, region entry, follow ("null").
  const char *members = "";
  // Need not be the head: the chain test also walks backwards, so examining B2 in
  // entry->B1->B2->exit expects "entry". In the two-way rows that find a region it equals the
  // head.
  const char *region_entry = "";
  const char *follow = "";
  // `Changed` results: the branches recorded, in the order given up.
  const char *branches = "";
  // Edge classes forced after numbering. The pair need not be an edge of the graph: a "stale" row
  // sets {"B1", "entry", BackEdge} although no edge B1->entry is listed, so a class alone must
  // make the recogniser refuse. The CrossEdge override in the H rows works the other way: it keeps
  // B3->B2 from being a back edge, which would refuse by itself, so that the row reaches the case
  // of the first arm entering the second.
  std::vector<ClassOverride> classes = {};
  // When false, numbering is skipped and the edges get no classes from it, so a refusal has to
  // come from the shape of the graph alone.
  bool number = true;
};

/// Every live node's successors, as one text, to tell a changed graph.
std::string live_edges(AnalysisGraph &g) {
  std::string text;
  // Walks the current node set, so both a removed node and a cut edge alter the text. A node with
  // two successors adds a piece like "entry:B1 B2;".
  for (RegionNode *n : g.sa.nodes)
    text += n->block->label + ":" + labels(n->succs) + ";";
  return text;
}

// Runs one row on a graph of its own: prepare the classes, take a snapshot of the edges, call the
// recogniser once, then compare according to the result. Three outcomes are told apart: Changed
// must have cut edges, NoRegion must have left everything alone, and a region must also have left
// the graph alone while describing itself through the output arguments.
void check(const Case &c) {
  SCOPED_TRACE(c.name);
  AnalysisGraph g(c.graph);
  // Numbering comes before the overrides because it assigns classes itself; the forced ones have
  // to be the last word.
  if (c.number)
    g.number();
  for (const ClassOverride &o : c.classes)
    g.set_class(o.from, o.to, o.cls);
  // Taken after the set-up, so that a difference can come only from the recogniser.
  const std::string before = live_edges(g);

  NodeSet members;
  RegionNode *region_entry = nullptr;
  RegionNode *follow = nullptr;
  // The whole node set is offered, not just the part around the head, so the recogniser has to
  // find the limits of the region itself.
  int result = g.sa.recognize_acyclic(g.sa.nodes, g.node(c.head), members,
                                      region_entry, follow, g.entry_node());
  // A wrong result makes the checks below meaningless, so this one is fatal. It returns from this
  // function only, and the calling loop goes on to the next row.
  ASSERT_EQ(result, c.result);
  // Stands before the split by result, so the graph must be consistent after cutting edges as well
  // as after a mere look.
  EXPECT_TRUE(g.verify());
  if (result == Changed) {
    EXPECT_NE(live_edges(g), before);
    // Compares order as well as content: "B5->B2 B5->B3" means the entry into the first arm was
    // given up before the one into the second.
    EXPECT_EQ(pairs(g.sa.unstructured_branches), c.branches);
    // Every branch is also recorded on its target, and its edge is gone.
    for (const BlockPair &pair : g.sa.unstructured_branches) {
      // A pair holds blocks, source first and target second, while the edges and the cut records
      // live on nodes, so both ends are mapped to their nodes.
      RegionNode *to = g.sa.leaf_of(pair.second);
      EXPECT_NE(
          std::find(to->cut_edges_in.begin(), to->cut_edges_in.end(), pair),
          to->cut_edges_in.end());
      EXPECT_FALSE(g.sa.leaf_of(pair.first)->succs.count(to));
    }
    // Changed reports no region, so the output arguments are not looked at.
    return;
  }
  // Finding a region only describes it; the nodes are not merged by this call.
  EXPECT_EQ(live_edges(g), before) << "graph unchanged";
  EXPECT_TRUE(g.sa.unstructured_branches.empty());
  if (result == NoRegion)
    return;
  // Set order is not path order: in these texts exit comes right after entry, so the chain entry,
  // B1, B2, exit reads "entry exit B1 B2".
  EXPECT_EQ(labels(members), c.members);
  EXPECT_EQ(label_of(region_entry), c.region_entry);
  // A chain's follow is its own last member, such as exit in "exit B3 B4". In the two-way rows it
  // lies outside the members, or is null, written "null", when an arm ends, even if the other arm
  // goes on.
  EXPECT_EQ(label_of(follow), c.follow);
}

// The chain grows both ways from the head. Its first node may have several predecessors and its
// last several successors, but the links between members must be the only way on and the only way
// in. With head B4 in the graph where B1 and B2 join at B3, the walk back takes in B3 and stops
// there, as B3 has two predecessors; the walk forward adds exit.
TEST(ChainTest, Table) {
  // Two members at least make a chain. In the closing rows the node that the last member leads
  // back to is dropped: B2, B3, B4 keeps B3 and B4, but B2, B3 keeps only B3 and is no region.
  const Case cases[] = {
      {"straight sequence examined in the middle",
       {"entry->B1", "B1->B2", "B2->exit"},
       "B2",
       Block,
       "entry exit B1 B2",
       "entry",
       "exit"},
      {"chain closing on itself with two members",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B2", "B3->exit"},
       "B3",
       NoRegion},
      // Unnumbered, so that no back edge class stops the branch patterns
      // that would otherwise see the node.
      {"a chain of two closing on itself is refused before the patterns",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B2", "B3->B4", "B4->B2"},
       "B3",
       NoRegion,
       "",
       "",
       "",
       "",
       {},
       false},
      {"loop of three: the node the chain closes on is dropped",
       {"entry->B1", "B1->B2", "B2->B3", "B3->B4", "B4->B2", "B4->exit"},
       "B4",
       Block,
       "B3 B4",
       "B3",
       "B4"},
      {"single node between a branch and a join",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->exit"},
       "B1",
       NoRegion},
      {"takes in a following node with several successors",
       {"entry->B1", "B1->B2", "B2->B3", "B2->B4", "B3->exit", "B4->exit"},
       "B1",
       Block,
       "entry B1 B2",
       "entry",
       "B2"},
      {"takes in a preceding node with several predecessors",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->B4", "B4->exit"},
       "B4",
       Block,
       "exit B3 B4",
       "B3",
       "exit"},
      {"examined node's own predecessors are not counted going forward",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->B4", "B4->exit"},
       "B3",
       Block,
       "exit B3 B4",
       "B3",
       "exit"},
      {"stops below a branch: entry is the branch's member successor",
       {"entry->B1", "B1->B2", "B1->B3", "B2->B4", "B4->exit", "B3->exit"},
       "B2",
       Block,
       "B2 B4",
       "B2",
       "B4"},
  };
  for (const Case &c : cases)
    check(c);
}

// In these graphs the head is either the entry node (no predecessors, so the
// chain test takes in nothing) or B1 below an entry node with two successors.
TEST(TwoWayPatterns, Table) {
  // A shape whose arms have no other entries is reported as a region at once. One with other
  // entries gives up those edges and returns Changed, without naming a region: once B5->B2 and
  // B5->B3 are cut in the first G row, B1 heads a plain if-then-else like row A. IfThen takes in
  // only the head and one arm, so in C the members are entry and B2 while B1 is the follow.
  const Case cases[] = {
      // A: both arms single-entry, single-exit, meeting at J.
      {"A: if-then-else",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->exit"},
       "entry",
       IfThenElse,
       "entry B1 B2",
       "entry",
       "B3"},
      {"A: stale back edge from an arm to the head refuses",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->exit"},
       "entry",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B1", "entry", BackEdge}}},
      {"A: arms meeting at the head match nothing",
       {"entry->B1", "entry->B2", "B1->entry", "B2->entry"},
       "entry",
       NoRegion},
      {"edge from the head into an arm that is a back edge",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->exit"},
       "entry",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"entry", "B2", BackEdge}}},
      {"head is its own successor",
       {"entry->exit", "entry->B1", "B1->B1", "B1->B2", "B2->exit"},
       "B1",
       NoRegion},
      // B: both arms end.
      {"head is its own successor, whatever the classes",
       {"entry->B2", "B2->B1", "B2->B2", "B1->B2"},
       "B2",
       NoRegion,
       "",
       "",
       "",
       "",
       {},
       false},
      {"B: two ending arms",
       {"entry->B1", "entry->B2"},
       "entry",
       IfThenElse,
       "entry B1 B2",
       "entry",
       "null"},
      // C and D: one arm falls into the other.
      {"C: second arm falls into the first",
       {"entry->B1", "entry->B2", "B2->B1", "B1->exit"},
       "entry",
       IfThen,
       "entry B2",
       "entry",
       "B1"},
      {"C: back edge between the arms refuses",
       {"entry->B1", "entry->B2", "B2->B1", "B1->exit"},
       "entry",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B2", "B1", BackEdge}}},
      {"D: first arm falls into the second",
       {"entry->B1", "entry->B2", "B1->B2", "B2->exit"},
       "entry",
       IfThen,
       "entry B1",
       "entry",
       "B2"},
      {"D: stale back edge from the arm to the head refuses",
       {"entry->B1", "entry->B2", "B1->B2", "B2->exit"},
       "entry",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B1", "entry", BackEdge}}},
      // E and F: one arm ends.
      {"E: second arm ends",
       {"entry->B1", "entry->B2", "B1->exit"},
       "entry",
       IfThen,
       "entry B2",
       "entry",
       "null"},
      {"E: the other arm leads back to the head",
       {"entry->B1", "entry->B2", "B1->entry", "B1->exit"},
       "entry",
       NoRegion},
      {"F: first arm ends",
       {"entry->B1", "entry->B2", "B2->exit"},
       "entry",
       IfThen,
       "entry B1",
       "entry",
       "null"},
      {"F: the other arm leads back to the head",
       {"entry->B1", "entry->B2", "B2->entry", "B2->exit"},
       "entry",
       NoRegion},
      {"F before K: an ending arm entered only from the head",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B3"},
       "B1",
       IfThen,
       "B1 B2",
       "B1",
       "null"},
      // G: both arms meet at J but an arm has other entries.
      {"G: extra entries of both arms, first arm first",
       {"entry->B1", "entry->B5", "B1->B2", "B1->B3", "B2->B4", "B3->B4",
        "B4->exit", "B5->B2", "B5->B3"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B5->B2 B5->B3"},
      {"G: an extra entry that is a back edge is exempt",
       {"entry->exit", "entry->B1", "B1->B2", "B1->B3", "B2->B4", "B3->B4",
        "B4->B5", "B5->B2", "B5->exit"},
       "B1",
       NoRegion},
      {"G: the join enters an arm",
       {"entry->exit", "entry->B1", "B1->B2", "B1->B3", "B2->B4", "B3->B4",
        "B4->B3", "B4->exit"},
       "B1",
       NoRegion},
      {"G: stale back edge from the second arm to the head refuses",
       {"entry->B1", "entry->B5", "B1->B2", "B1->B3", "B2->B4", "B3->B4",
        "B4->exit", "B5->B2", "B5->B3"},
       "B1",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B3", "B1", BackEdge}}},
      {"G: an entry the arm cannot be reached without stays",
       {"entry->B1", "B1->B2", "B2->B4", "B3->B4", "B4->B5", "B4->exit",
        "B5->B2", "B5->B3"},
       "B5",
       NoRegion,
       "",
       "",
       "",
       "",
       {},
       false},
      // H and I: one arm falls into the other and has other entries.
      {"H: second arm falls into the first and has another entry",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B3->B2", "B4->B3",
        "B2->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B3"},
      {"H: extra entry that is a back edge is exempt",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B3->B2", "B4->B3",
        "B2->exit"},
       "B1",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B4", "B3", BackEdge}}},
      {"H: stale back edge from the second arm into the first refuses",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B3->B2", "B4->B3",
        "B2->exit"},
       "B1",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B3", "B2", BackEdge}}},
      {"H: the first arm enters the second",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B3->B2", "B2->B3",
        "B4->B3", "B2->exit"},
       "B1",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B3", "B2", CrossEdge}}},
      {"I: first arm falls into the second and has another entry",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B2->B3", "B4->B2",
        "B3->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B2"},
      {"I: stale back edge from the first arm into the second refuses",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B2->B3", "B4->B2",
        "B3->exit"},
       "B1",
       NoRegion,
       "",
       "",
       "",
       "",
       {{"B2", "B3", BackEdge}}},
      {"I: the second arm enters the first",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B2->B3", "B4->B2",
        "B3->B2", "B3->exit"},
       "B1",
       NoRegion},
      // K, L, M: ending arms with other entries; back edges not exempt.
      {"K: both ending arms have another entry",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B2", "B4->B3"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B2 B4->B3"},
      {"K: a back edge is given up too",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B2", "B4->B3"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B2 B4->B3",
       {{"B4", "B2", BackEdge}}},
      {"L: the ending second arm has another entry",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B3", "B2->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B3"},
      {"L: other entries are given up in order",
       {"entry->B1", "entry->B4", "entry->B5", "B1->B2", "B1->B3", "B4->B3",
        "B5->B3", "B2->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B3 B5->B3"},
      {"L: a back edge is given up too",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B3", "B2->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B3",
       {{"B4", "B3", BackEdge}}},
      {"L: the first arm leads back to the head",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B3", "B2->B1"},
       "B1",
       NoRegion},
      {"L: the first arm enters the second",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B3", "B2->B3",
        "B2->exit"},
       "B1",
       NoRegion},
      {"M: the ending first arm has another entry",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B2", "B3->exit"},
       "B1",
       Changed,
       "",
       "",
       "",
       "B4->B2"},
      {"M: the second arm leads back to the head",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B2", "B3->B1"},
       "B1",
       NoRegion},
      {"M: the second arm enters the first",
       {"entry->B1", "entry->B4", "B1->B2", "B1->B3", "B4->B2", "B3->B2",
        "B3->exit"},
       "B1",
       NoRegion},
      {"no shape: arms lead to different nodes",
       {"entry->B1", "entry->B2", "B1->B3", "B2->B4", "B3->exit", "B4->exit"},
       "entry",
       NoRegion},
  };
  // Rows share no state, so several can use the same edges and differ only in their classes, as
  // the two K rows do.
  for (const Case &c : cases)
    check(c);
}

} // namespace
} // namespace analysis_test

// Tests of the three reports (region tree, outline, unstructured branches),
// the loop side-edge pass, and the exact text of whole runs.
#include "AnalysisTestSupport.h"
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {
namespace {

using namespace analysis;

/// Collapses the named nodes (leaves, or regions given by pointer through
/// `extra`) into a region of `type` with entry `entry`.
RegionNode *make_region(AnalysisGraph &g, int type,
                        const std::vector<std::string> &leaves,
                        RegionNode *entry,
                        const std::vector<RegionNode *> &extra = {},
                        RegionNode *follow = nullptr) {
  // Leaves and ready-made regions land in one set, so a caller builds nested regions from the
  // inside out: a leaf already collapsed is given through its region in `extra`, not again by its
  // label.
  NodeSet members;
  for (const std::string &label : leaves)
    members.insert(g.node(label));
  for (RegionNode *n : extra)
    members.insert(n);
  // The live nodes in `g.sa.nodes` are passed along with the members, so each call changes the
  // graph for the calls after it. A null `follow` leaves the region without one: its
  // `follow_block` then equals `blocks_end()`.
  return g.sa.collapse(g.sa.nodes, type, members, entry, follow);
}

// Returns the text of this one print: the capture takes over the report stream of `g.sa` for the
// length of the call, so a test can print several nodes of one graph in turn.
std::string tree_of(AnalysisGraph &g, RegionNode *node) {
  ReportCapture capture(g.sa);
  g.sa.print_region_tree(node);
  return capture.text();
}

// `depth` is the nesting level at which the node is written, three spaces to a level; 0 puts it at
// the left margin.
std::string outline_of(AnalysisGraph &g, RegionNode *node, int depth) {
  ReportCapture capture(g.sa);
  g.sa.print_outline(node, depth);
  return capture.text();
}

// B1 branches to B2 and B3, which meet again at exit. Most tests that print a region force a kind
// onto these nodes whatever the edges say, such as a SelfLoop of B1 and B2 with no edge back,
// because the texts checked there depend on the kind, the labels and the children.
const std::vector<std::string> three_blocks = {"entry->B1", "B1->B2", "B1->B3",
                                               "B2->exit", "B3->exit"};

// --- Region tree
// --------------------------------------------------------------

TEST(RegionTree, KindTexts) {
  // The kind fills a column of eleven characters, the length of "NaturalLoop", so Block is
  // followed by six spaces and Case by seven. A tab comes before the column and after it, and one
  // after each name.
  struct Row {
    int type;
    const char *line;
  };
  const Row rows[] = {
      {Block, "\tBlock      \tB1\tB2\t\n"},
      {IfThen, "\tIfThen     \tB1\tB2\t\n"},
      {IfThenElse, "\tIfThenElse \tB1\tB2\t\n"},
      {Case, "\tCase       \tB1\tB2\t\n"},
      {SelfLoop, "\tSelfLoop   \tB1\tB2\t\n"},
      {NaturalLoop, "\tNaturalLoop\tB1\tB2\t\n"},
  };
  for (const Row &row : rows) {
    // A new graph for each row, because collapsing B1 and B2 uses them up as separate nodes.
    AnalysisGraph g(three_blocks);
    RegionNode *r = make_region(g, row.type, {"B1", "B2"}, g.node("B1"));
    EXPECT_EQ(tree_of(g, r), row.line) << row.type;
  }
}

// The tree report has lines for regions alone; a leaf shows up just as a name on the line of the
// region that holds it.
TEST(RegionTree, LeafWritesNothing) {
  AnalysisGraph g(three_blocks);
  EXPECT_EQ(tree_of(g, g.node("B1")), "");
}

TEST(RegionTree, OneLinePerRegionInPreOrderOfChildren) {
  AnalysisGraph g(three_blocks);
  RegionNode *branch =
      make_region(g, IfThenElse, {"B1", "B2", "B3"}, g.node("B1"));
  EXPECT_EQ(tree_of(g, branch), "\tIfThenElse \tB1\tB2\tB3\t\n");
  RegionNode *loop = make_region(g, SelfLoop, {"exit"}, g.node("exit"));
  // A region goes by the label of its entry block. On the root's line the branch therefore appears
  // as B1 and the loop as exit, though both are regions with lines of their own further down.
  RegionNode *root =
      make_region(g, Block, {"entry"}, g.node("entry"), {branch, loop});
  // Children in creation order: entry, the branch, the loop. Every line
  // starts with one tab whatever its depth.
  EXPECT_EQ(tree_of(g, root), "\tBlock      \tentry\tB1\texit\t\n"
                              "\tIfThenElse \tB1\tB2\tB3\t\n"
                              "\tSelfLoop   \texit\t\n");
}

TEST(RegionTree, MembersAreLeftOutByLabel) {
  AnalysisGraph g(three_blocks);
  // The region's own name is written first and then each child whose label differs from it. With
  // B3 relabelled B1, that leaf drops out of the line although it is a different node from the
  // entry. The lookup by "B3" on the next line still finds it, so `g.node` goes by the names the
  // graph was built with.
  g.block("B3")->label = "B1";
  RegionNode *r = make_region(g, IfThenElse, {"B1", "B2", "B3"}, g.node("B1"));
  EXPECT_EQ(tree_of(g, r), "\tIfThenElse \tB1\tB2\t\n");
}

TEST(RegionTree, LabelsAreWrittenAsStored) {
  AnalysisGraph g(three_blocks);
  // Quotes, braces and spaces reach both text reports without any escaping, unlike the DOT and
  // JSON outputs, which have quoting rules of their own.
  g.block("B2")->label = "odd {label} \"x\"";
  RegionNode *r = make_region(g, IfThen, {"B1", "B2"}, g.node("B1"));
  EXPECT_EQ(tree_of(g, r), "\tIfThen     \tB1\todd {label} \"x\"\t\n");
  EXPECT_EQ(outline_of(g, r, 0), "B1\nif() {\n   odd {label} \"x\"\n}\n");
}

// --- Outline
// --------------------------------------------------------------------

TEST(Outline, WriteIndent) {
  // Three spaces for each level, so depth 3 gives nine; a negative depth writes nothing instead of
  // failing.
  const std::pair<int, const char *> rows[] = {
      {0, ""}, {-2, ""}, {1, "   "}, {3, "         "}};
  for (const auto &row : rows) {
    std::ostringstream out;
    Reducer::write_indent(out, row.first);
    EXPECT_EQ(out.str(), row.second) << row.first;
  }
}

TEST(Outline, EachRegionKind) {
  struct Row {
    const char *name;
    int type;
    std::vector<std::string> members; // the first is the entry
    int depth;
    const char *text;
  };
  // The else part hangs on the count of members besides the entry. The first of them fills the
  // then arm, after which the arm is closed and "else {" opened, so B1 and B2 alone give an empty
  // else. With B1 alone nothing triggers that step and the text stops at "if() {" and its closing
  // brace. The loop kinds have no separate head: their entry is written inside the body, one level
  // deeper.
  const Row rows[] = {
      {"Block", Block, {"B1", "B2", "B3"}, 0, "B1\nB2\nB3\n"},
      {"IfThen", IfThen, {"B1", "B2"}, 0, "B1\nif() {\n   B2\n}\n"},
      {"IfThenElse at depth 1",
       IfThenElse,
       {"B1", "B2", "B3"},
       1,
       "   B1\n   if() {\n      B2\n   }\n   else {\n      B3\n   }\n"},
      {"IfThenElse with one other member",
       IfThenElse,
       {"B1", "B2"},
       0,
       "B1\nif() {\n   B2\n}\nelse {\n}\n"},
      {"IfThenElse with no other member",
       IfThenElse,
       {"B1"},
       0,
       "B1\nif() {\n}\n"},
      {"Case",
       Case,
       {"B1", "B2", "B3"},
       0,
       "B1\nswitch() {\ncase ? :\n   B2\nbreak;\ncase ? :\n   B3\nbreak;\n}\n"},
      {"SelfLoop", SelfLoop, {"B3"}, 0, "while () {\n   B3\n}\n"},
      {"NaturalLoop",
       NaturalLoop,
       {"B2", "B3"},
       0,
       "do {\n   B2\n   B3\n} while()\n"},
      {"NaturalLoop at depth 2",
       NaturalLoop,
       {"B2", "B3"},
       2,
       "      do {\n         B2\n         B3\n      } while()\n"},
  };
  for (const Row &row : rows) {
    AnalysisGraph g(three_blocks);
    RegionNode *r =
        make_region(g, row.type, row.members, g.node(row.members.front()));
    EXPECT_EQ(outline_of(g, r, row.depth), row.text) << row.name;
  }
}

// The tree report gives nothing for a leaf, but the outline writes its label at the requested
// depth, which is how the recursion through a region ends.
TEST(Outline, LeafWritesItsLabel) {
  AnalysisGraph g(three_blocks);
  EXPECT_EQ(outline_of(g, g.node("B2"), 0), "B2\n");
  EXPECT_EQ(outline_of(g, g.node("B2"), 1), "   B2\n");
}

TEST(Outline, MembersFollowChildrenOrderNotControlFlow) {
  AnalysisGraph g(three_blocks);
  // Control runs from entry to B1 and its arms, yet B3 is written ahead of them: the leaves were
  // created with the graph and the branch region afterwards, so B3 comes earlier among the root's
  // children.
  RegionNode *branch = make_region(g, IfThen, {"B1", "B2"}, g.node("B1"));
  RegionNode *root =
      make_region(g, Block, {"entry", "B3"}, g.node("entry"), {branch});
  // Children: entry, B3, then the region made later.
  EXPECT_EQ(outline_of(g, root, 0), "entry\nB3\nB1\nif() {\n   B2\n}\n");
}

TEST(Outline, NestedRegionsAreExpandedOneLevelDeeper) {
  AnalysisGraph g(three_blocks);
  // The loop is written at depth 0, so its members B1 and the branch are at depth 1. The branch
  // puts its entry B2 and its "if() {" at that same depth and its arm B3 at depth 2, six spaces
  // in.
  RegionNode *branch = make_region(g, IfThen, {"B2", "B3"}, g.node("B2"));
  RegionNode *loop =
      make_region(g, NaturalLoop, {"B1"}, g.node("B1"), {branch});
  EXPECT_EQ(outline_of(g, loop, 0),
            "do {\n   B1\n   B2\n   if() {\n      B3\n   }\n} while()\n");
}

TEST(Outline, EntryIsTheFirstChildBearingTheLabel) {
  AnalysisGraph g(three_blocks);
  RegionNode *inner = make_region(g, Block, {"B2", "B3"}, g.node("B2"));
  g.block("B1")->label = "B2";
  // The region is entered through `inner` but the leaf B1, labelled B2 and
  // earlier in the children, is written as its entry; `inner` is not written.
  RegionNode *outer = make_region(g, Block, {"B1"}, inner, {inner});
  EXPECT_EQ(outer->block->label, "B2");
  EXPECT_EQ(outline_of(g, outer, 0), "B2\n");
  // The tree report loses less than the outline here. Both children of `outer` bear its name and
  // are left off its line, but the walk goes by node and not by label, so `inner` still gets its
  // own line and B3 is still seen.
  EXPECT_EQ(tree_of(g, outer), "\tBlock      \tB2\t\n"
                               "\tBlock      \tB2\tB3\t\n");
}

// --- Unstructured branches
// --------------------------------------------------------

std::string unstructured_report(AnalysisGraph &g) {
  // The heading and the closing blank line are written in any case, which lets the tests compare
  // whole texts even when no branch is listed.
  ReportCapture capture(g.sa);
  g.sa.print_unstructured_branches();
  return capture.text();
}

TEST(UnstructuredBranches, HeadingOnlyWhenNothingWasGivenUp) {
  AnalysisGraph g(three_blocks);
  EXPECT_EQ(unstructured_report(g), "\nUnstructured Branches:\n\n");
}

TEST(UnstructuredBranches, OneLinePerRecordedBranchInOrderGivenUp) {
  // B1 -> B2 is there twice on purpose: giving up the pair of nodes once reports both parallel
  // edges, one line each. The last argument decides whether a line is recorded: B1 -> B3 is given
  // up with false and is absent from the report, while entry -> B3 has true there and is listed.
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B2", "B1->B3", "entry->B3",
                   "B2->B3", "B3->exit"});
  g.sa.give_up_edge(g.node("B1"), g.node("B2"), true, true);
  g.sa.give_up_edge(g.node("B1"), g.node("B3"), true, false);
  g.sa.give_up_edge(g.node("entry"), g.node("B3"), false, true);
  const std::string expected =
      "\nUnstructured Branches:\n\tB1\tB2\n\tB1\tB2\n\tentry\tB3\n\n";
  EXPECT_EQ(unstructured_report(g), expected);
  // Printing must not empty the recorded list, since the trace of the reduction writes this report
  // after every pass.
  EXPECT_EQ(unstructured_report(g), expected) << "may be written again";
}

// --- Loop side edges
// ----------------------------------------------------------------

TEST(LoopSideEdges, EntriesAndExitsOfBlocksOtherThanTheFirst) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B1->B4",
                   "B6->B2", "B2->B4", "entry->B3", "B3->B5", "B3->B5",
                   "B4->exit", "B5->exit", "entry->B6"});
  RegionNode *loop = make_region(g, NaturalLoop, {"B1", "B2", "B3"},
                                 g.node("B1"), {}, g.node("B4"));
  g.sa.collect_loop_side_edges(loop);
  // B1 (the first block) is never examined; B2 -> B4 goes to the follow.
  EXPECT_EQ(pairs(loop->side_entries), "B6->B2 entry->B3");
  // The doubled edge B3 -> B5 counts twice, once for each edge. Edges between members, such as B2
  // -> B3 and the jump back B3 -> B1, are neither entries nor exits.
  EXPECT_EQ(pairs(loop->side_exits), "B3->B5 B3->B5");
}

TEST(LoopSideEdges, ExitsOnlyFromTheFirstBlockGiveNoSideExits) {
  // B1 -> B3 is the loop's single way out and leaves from its first block, as in a loop that tests
  // at the top, and entry -> B1 is the regular way in, so both lists stay empty.
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B1", "B1->B3", "B3->exit"});
  RegionNode *loop =
      make_region(g, NaturalLoop, {"B1", "B2"}, g.node("B1"), {}, g.node("B3"));
  g.sa.collect_loop_side_edges(loop);
  EXPECT_TRUE(loop->side_exits.empty());
  EXPECT_TRUE(loop->side_entries.empty());
}

TEST(LoopSideEdges, WithoutFollowEveryOtherExitIsASideExit) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B1", "B2->B3", "B3->exit"});
  RegionNode *loop = make_region(g, NaturalLoop, {"B1", "B2"}, g.node("B1"));
  // Establishes the premise: with no follow there is no target that excuses an exit, so B2 -> B3
  // must be listed, whereas a follow of B3 would have left it out.
  ASSERT_EQ(loop->follow_block, g.cfg.blocks_end());
  g.sa.collect_loop_side_edges(loop);
  EXPECT_EQ(pairs(loop->side_exits), "B2->B3");
}

TEST(LoopSideEdges, SelfLoopOverSeveralBlocksCountsButOneBlockNever) {
  AnalysisGraph g({"entry->B1", "entry->B4", "B1->B2", "B2->B1", "B2->B3",
                   "B4->B2", "B3->exit"});
  RegionNode *body = make_region(g, Block, {"B1", "B2"}, g.node("B1"));
  NodeSet members{body};
  // The loop has one child, the region `body`, but that child covers two blocks. Its second block
  // B2 is examined, so B4 -> B2 is a side entry, while B2 -> B3 goes to the follow. The result is
  // stored on the loop and not on the region inside it.
  RegionNode *loop =
      g.sa.collapse(g.sa.nodes, SelfLoop, members, body, g.node("B3"));
  g.sa.collect_loop_side_edges(loop);
  EXPECT_EQ(pairs(loop->side_entries), "B4->B2");
  EXPECT_TRUE(loop->side_exits.empty());
  EXPECT_TRUE(body->side_entries.empty() && body->side_exits.empty());

  // With one block, that block is also the first and is skipped, so even B1 -> exit, which has no
  // follow to excuse it, is not recorded.
  AnalysisGraph h({"entry->B1", "B1->B1", "B1->exit", "entry->exit"});
  RegionNode *single = make_region(h, SelfLoop, {"B1"}, h.node("B1"));
  h.sa.collect_loop_side_edges(single);
  EXPECT_TRUE(single->side_entries.empty() && single->side_exits.empty());
}

TEST(LoopSideEdges, LoopsNestedInOtherRegionsAreReached) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B4", "B2->B3", "B3->B2",
                   "B3->B5", "B4->B5", "B5->exit"});
  RegionNode *loop = make_region(g, NaturalLoop, {"B2", "B3"}, g.node("B2"));
  RegionNode *branch =
      make_region(g, IfThenElse, {"B1", "B4"}, g.node("B1"), {loop});
  RegionNode *root =
      make_region(g, Block, {"entry", "B5", "exit"}, g.node("entry"), {branch});
  // The pass starts at the root and goes down through the Block and the IfThenElse to the loop,
  // which is where the result is kept. B1 -> B2 enters at the loop's first block and is no side
  // entry.
  g.sa.collect_loop_side_edges(root);
  EXPECT_EQ(pairs(loop->side_exits), "B3->B5");
  EXPECT_TRUE(loop->side_entries.empty());
}

// --- Whole runs
// -------------------------------------------------------------------

std::string run_report(const std::vector<std::string> &edges) {
  // With false the graph comes without its nodes, which `run` builds for itself. The tests above
  // need them at once, to collapse them by hand.
  AnalysisGraph g(edges, false);
  ReportCapture capture(g.sa);
  // A fatal ASSERT returns without a value and so cannot be used in a function that returns a
  // string; a failed run is recorded and the text gathered so far is still compared.
  EXPECT_TRUE(g.sa.run());
  return capture.text();
}

TEST(Run, IfThenElseRoutine) {
  // Edges in the order the listing reader adds them.
  EXPECT_EQ(run_report({"entry->B1", "B4->exit", "B1->B3", "B2->B4", "B1->B2",
                        "B3->B4"}),
            "\tBlock      \tentry\tB4\t\n"
            "\tBlock      \tB4\texit\t\n"
            "\tIfThenElse \tentry\tB2\tB3\t\n"
            "\tBlock      \tentry\tB1\t\n"
            "entry\nB1\nif() {\n   B2\n}\nelse {\n   B3\n}\nB4\nexit\n"
            "\nUnstructured Branches:\n\n");
}

TEST(Run, JumpIntoTheSecondBlockOfALoop) {
  // B3 and B4 form a loop that B1 also enters at B4. That one edge is given up, which is why it is
  // the single line under the heading and the rest still reduces to one region. The B5 region was
  // formed before the loop and so is written before it, although control leaves the loop to reach
  // it.
  EXPECT_EQ(run_report({"entry->B1", "B5->exit", "B1->B4", "B1->B2", "B2->B3",
                        "B3->B4", "B4->B3", "B4->B5"}),
            "\tBlock      \tentry\tB1\tB2\tB5\tB3\t\n"
            "\tBlock      \tB5\texit\t\n"
            "\tNaturalLoop\tB3\tB4\t\n"
            "entry\nB1\nB2\nB5\nexit\ndo {\n   B3\n   B4\n} while()\n"
            "\nUnstructured Branches:\n\tB1\tB4\n\n");
}

// With the trace on, every pass ends with the region it formed, the
// unstructured-branch report and a line of asterisks on the report stream,
// and the number of live nodes on standard output.
TEST(Run, ReductionTrace) {
  AnalysisGraph g(
      {"entry->B1", "B4->exit", "B1->B3", "B2->B4", "B1->B2", "B3->B4"}, false);
  g.sa.build_nodes(g.sa.nodes);
  RegionNode *entry = g.sa.leaf_of(g.cfg.entry_block());
  const std::string branches = "\nUnstructured Branches:\n\n";
  const std::string stars = "********************\n";
  ReportCapture capture(g.sa);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(g.sa.reduce(g.sa.nodes, entry, true));
  // Six leaves to begin with. Joining B4 and exit leaves 5, joining entry and B1 leaves 4, the
  // branch takes in that region with B2 and B3 and leaves 2, and the last Block leaves 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "5\n4\n2\n1\n");
  EXPECT_EQ(capture.text(), "\tBlock      \tB4\texit\t\n" + branches + stars +
                                "\tBlock      \tentry\tB1\t\n" + branches +
                                stars +
                                "\tIfThenElse \tentry\tB2\tB3\t\n"
                                "\tBlock      \tentry\tB1\t\n" +
                                branches + stars +
                                "\tBlock      \tentry\tB4\t\n"
                                "\tBlock      \tB4\texit\t\n"
                                "\tIfThenElse \tentry\tB2\tB3\t\n"
                                "\tBlock      \tentry\tB1\t\n" +
                                branches + stars);
  // `reduce` changes the caller's pointer: it starts as the leaf of the entry block, moves to each
  // region that swallows it, and ends as the root.
  EXPECT_EQ(entry, *g.sa.nodes.begin()) << "the entry follows its regions";
}

const std::vector<std::string> if_then_else_routine = {
    "entry->B1", "B4->exit", "B1->B3", "B2->B4", "B1->B2", "B3->B4"};

// Standard error is the default; a stream the caller chooses gets the same
// text and standard error nothing.
TEST(Run, ReportsGoToStandardErrorUnlessRedirected) {
  AnalysisGraph by_default(if_then_else_routine, false);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(by_default.sa.run());
  const std::string standard_error = testing::internal::GetCapturedStderr();

  AnalysisGraph redirected(if_then_else_routine, false);
  ReportCapture capture(redirected.sa);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(redirected.sa.run());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(capture.text(), standard_error);
  // Two empty texts would also be equal, so this makes sure that a report was written at all.
  EXPECT_NE(standard_error.find("Unstructured Branches:"), std::string::npos);
}

// The root is the one node the reduction leaves; walking its children
// reaches every block's leaf exactly once, each member pointing back at the
// region that holds it.
TEST(Run, RootHoldsTheRegionTree) {
  AnalysisGraph g(if_then_else_routine, false);
  // Before a run there is no root, and callers get null.
  EXPECT_EQ(g.sa.root(), nullptr);
  ReportCapture capture(g.sa);
  ASSERT_TRUE(g.sa.run());
  const RegionNode *root = g.sa.root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(g.sa.nodes.size(), 1u);
  EXPECT_EQ(root, *g.sa.nodes.begin());
  EXPECT_TRUE(root->is_region);
  EXPECT_EQ(root->parent, nullptr);

  std::vector<std::string> leaves;
  std::vector<const RegionNode *> stack{root};
  while (!stack.empty()) {
    const RegionNode *node = stack.back();
    stack.pop_back();
    if (!node->is_region)
      leaves.push_back(node->block->label);
    for (const RegionNode *child : node->children) {
      EXPECT_EQ(child->parent, node);
      stack.push_back(child);
    }
  }
  // The order in which the stack yields the leaves depends on how the regions were formed, so they
  // are sorted first. The exact comparison then catches a leaf that is missing as well as one
  // reached twice.
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<std::string>{"B1", "B2", "B3", "B4", "entry",
                                              "exit"}));
}

TEST(Run, OutermostRegionOfABlock) {
  AnalysisGraph g(three_blocks);
  // A block whose leaf is in no region yet is its own outermost node. After the two collapses the
  // search has to climb two parents, past `inner`, to reach `outer`.
  EXPECT_EQ(g.sa.outermost_region_of(g.block("B2")), g.node("B2"));
  RegionNode *inner = make_region(g, IfThen, {"B1", "B2"}, g.node("B1"));
  RegionNode *outer = make_region(g, Block, {"B3"}, g.node("B3"), {inner});
  EXPECT_EQ(g.sa.outermost_region_of(g.block("B2")), outer);
}

// Through the library's entry point: the arms a two-way region names are the
// ones its outline writes under "if() {" and "else {"; other kinds name none.
TEST(Run, TwoWayRegionsNameTheirArms) {
  struct Row {
    const char *listing;
    int kind;
    const char *then_label, *else_label;
  } rows[] = {{"if-then-else.lst", IfThenElse, "B2", "B3"},
              {"if-then.lst", IfThen, "B2", nullptr}};
  for (const Row &row : rows) {
    std::ifstream file(std::string(STRUCTURE_TEST_DIR) + "/golden/" +
                       row.listing);
    std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(file));
    ASSERT_TRUE(graph != nullptr) << row.listing;
    StructuralAnalysis analysis(graph.get());
    ReportCapture capture(analysis);
    ASSERT_TRUE(analysis.run());
    const RegionNode *two_way = nullptr;
    // Leaves are among these nodes too and must name no arms. The two checks are separate because
    // an IfThen region has a then arm and still must not have an else arm.
    for (const auto &node : analysis.all_nodes()) {
      if (node->region_type == row.kind) {
        two_way = node.get();
      } else {
        EXPECT_EQ(node->then_arm(), nullptr);
      }
      if (node->region_type != IfThenElse) {
        EXPECT_EQ(node->else_arm(), nullptr);
      }
    }
    ASSERT_NE(two_way, nullptr) << row.listing;
    ASSERT_NE(two_way->then_arm(), nullptr);
    EXPECT_EQ(two_way->then_arm()->block->label, row.then_label);
    if (row.else_label)
      EXPECT_EQ(two_way->else_arm()->block->label, row.else_label);
    else
      EXPECT_EQ(two_way->else_arm(), nullptr);
    // In the if-then-else routine, entry and B1 are joined into a Block before the branch is
    // formed, so the entry of the two-way region is that Block, which bears the label entry and
    // not B1.
    EXPECT_EQ(two_way->entry->block->label, "entry");
  }
}

} // namespace
} // namespace analysis_test

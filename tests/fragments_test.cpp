// Fragments mode and the bound on follow edges the restore step creates.
//
// On generated routines of every shape: with fragments the routine's own
// reports stay as without them, the branches given up without fragments are
// the first ones given up with them, every block the entry block reaches in
// the control-flow graph stands on exactly one outline line, and two runs
// write the same bytes.
#include "AnalysisTestSupport.h"
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace {

using analysis::Reducer;
using analysis::RegionNode;
using analysis::StructuralAnalysis;
using analysis_test::AnalysisGraph;
using analysis_test::generated_listing;
using analysis_test::ReportCapture;

// --- Restore guard -----------------------------------------------------------

// The worked example of a jump into a loop: entry, B1 to B2 and into the
// loop {B3, B4} at B4, B5 after it. Restoring B3's hidden edge to its follow
// creates the edge B3 -> B5 in the third pass, where there was only a path.
const std::vector<std::string> kJumpIntoLoop = {
    "entry->B1", "B1->B2", "B1->B4", "B2->B3",
    "B3->B4",    "B4->B3", "B4->B5", "B5->exit"};

std::string reduce_and_report(AnalysisGraph &g) {
  ReportCapture capture(g.sa);
  RegionNode *entry = g.entry_node();
  EXPECT_TRUE(g.sa.reduce(g.sa.nodes, entry, false));
  EXPECT_EQ(g.sa.nodes.size(), 1u);
  RegionNode *root = *g.sa.nodes.begin();
  g.sa.print_region_tree(root);
  g.sa.print_outline(root, 0);
  g.sa.print_unstructured_branches();
  return capture.text();
}

TEST(RestoreGuard, FirstCreationAtANodeIsMadeAndRemembered) {
  AnalysisGraph g(kJumpIntoLoop);
  RegionNode *header = g.node("B3");
  reduce_and_report(g);
  EXPECT_TRUE(Reducer::follow_edge_created(header));
  EXPECT_FALSE(Reducer::follow_edge_created(g.node("B1")));
  // The created edge makes the header the loop's exit node, and loop
  // preparation then removes the latch's edge to the follow: one pass more.
  EXPECT_EQ(g.sa.pass_count, 5);
}

TEST(RestoreGuard, SecondCreationIsLeftOutAndTheReductionEnds) {
  AnalysisGraph g(kJumpIntoLoop);
  // As if B3 had created an edge to a follow earlier in the run.
  Reducer::follow_edge_created(g.node("B3")) = true;
  const std::string reports = reduce_and_report(g);
  // Without the created edge the loop keeps the follow its latch exits to.
  EXPECT_EQ(reports, "\tBlock      \tentry\tB1\tB2\tB5\tB3\t\n"
                     "\tBlock      \tB5\texit\t\n"
                     "\tNaturalLoop\tB3\tB4\t\n"
                     "entry\nB1\nB2\nB5\nexit\ndo {\n   B3\n   B4\n} while()\n"
                     "\nUnstructured Branches:\n\tB1\tB4\n\n");
  EXPECT_EQ(g.sa.pass_count, 4);
  EXPECT_TRUE(g.verify());
}

// --- Properties on generated routines ----------------------------------------

struct Outcome {
  bool finished = false;
  std::string reports;
  /// Labels of the blocks the entry block reaches in the control-flow graph.
  std::set<std::string> reachable;
  size_t fragments = 0;
};

Outcome analyse(const std::string &listing, bool fragments) {
  std::istringstream stream(listing);
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream));
  EXPECT_TRUE(graph != nullptr);
  Outcome run;
  if (!graph)
    return run;
  std::vector<ir::BlockHandle> stack{graph->entry_block()};
  run.reachable.insert(graph->entry_block()->label);
  while (!stack.empty()) {
    ir::BlockHandle b = stack.back();
    stack.pop_back();
    for (ir::BlockHandle s : b->successors)
      if (run.reachable.insert(s->label).second)
        stack.push_back(s);
  }
  StructuralAnalysis sa(graph.get());
  sa.fragments_mode = fragments;
  ReportCapture capture(sa);
  run.finished = sa.run();
  run.reports = capture.text();
  run.fragments = sa.all_fragments().size();
  return run;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

/// How often each label stands on an outline line (of the routine or of a
/// fragment).
std::map<std::string, int> outline_counts(const std::string &reports) {
  static const std::set<std::string> skeleton = {"if() {",     "}",
                                                 "else {",     "switch() {",
                                                 "case ? :",   "break;",
                                                 "while () {", "do {",
                                                 "} while()"};
  std::map<std::string, int> counts;
  for (const std::string &line : lines_of(reports)) {
    if (line == "Unstructured Branches:")
      break;
    if (line.empty() || line[0] == '\t' || line.rfind("Fragment ", 0) == 0)
      continue;
    const std::string text = line.substr(line.find_first_not_of(' '));
    if (!skeleton.count(text))
      ++counts[text];
  }
  return counts;
}

/// The routine's own region tree and outline: the text before the first
/// fragment, or before the branch report when there is none.
std::string routine_part(const std::string &reports) {
  return reports.substr(0, std::min(reports.find("\nFragment "),
                                    reports.find("\nUnstructured Branches:")));
}

std::string from(const std::string &text, const std::string &marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at);
}

struct ShapeCase {
  const char *shape;
  int blocks;
  int seeds;
};

void PrintTo(const ShapeCase &c, std::ostream *os) {
  *os << c.shape << " " << c.blocks << " blocks, " << c.seeds << " seeds";
}

class FragmentsProperties : public testing::TestWithParam<ShapeCase> {};

TEST_P(FragmentsProperties, EveryReachableBlockOnceAndTheRoutineAsBefore) {
  const ShapeCase c = GetParam();
  size_t fragments = 0;
  for (int seed = 1; seed <= c.seeds; ++seed) {
    const std::string listing = generated_listing(c.shape, c.blocks, seed);
    ASSERT_FALSE(listing.empty()) << c.shape;
    const Outcome plain = analyse(listing, false);
    const Outcome with = analyse(listing, true);
    ASSERT_TRUE(with.finished) << c.shape << " " << seed;
    fragments += with.fragments;
    EXPECT_EQ(analyse(listing, true).reports, with.reports)
        << c.shape << " " << seed;
    for (const std::string &label : with.reachable)
      EXPECT_EQ(outline_counts(with.reports)[label], 1)
          << c.shape << " " << seed << " " << label;
    if (!plain.finished)
      continue;
    EXPECT_EQ(routine_part(with.reports), routine_part(plain.reports))
        << c.shape << " " << seed;
    const std::string plain_branches =
        from(plain.reports, "\nUnstructured Branches:\n");
    const std::string with_branches =
        from(with.reports, "\nUnstructured Branches:\n");
    // Without the empty line that ends the report.
    EXPECT_EQ(with_branches.compare(0, plain_branches.size() - 1,
                                    plain_branches, 0,
                                    plain_branches.size() - 1),
              0)
        << c.shape << " " << seed;
  }
  if (std::string(c.shape) == "gotos" || std::string(c.shape) == "random") {
    EXPECT_GT(fragments, 0u) << "no fragment met: the cases test little";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FragmentsProperties,
    testing::Values(ShapeCase{"chain", 200, 1}, ShapeCase{"ifelse", 300, 2},
                    ShapeCase{"nested", 300, 2}, ShapeCase{"loops", 300, 3},
                    ShapeCase{"gotos", 300, 20}, ShapeCase{"random", 200, 20},
                    ShapeCase{"gotos", 40, 150}, ShapeCase{"random", 30, 150}),
    [](const testing::TestParamInfo<ShapeCase> &info) {
      return std::string(info.param.shape) + std::to_string(info.param.blocks);
    });

} // namespace

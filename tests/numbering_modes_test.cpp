// The resumed numbering against the full renumbering of every pass: both must
// give the same reports, pass for pass, on generated routines of every shape.
// The resumed run also checks each number and edge class it hands out against
// a full renumbering kept beside it, which ends the program on a mismatch.
#include "AnalysisTestSupport.h"
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

using namespace structure;

namespace {

using analysis::StructuralAnalysis;
using analysis_test::generated_listing;
using analysis_test::ReportCapture;

struct Outcome {
  bool finished;
  long passes;
  std::string reports;
};

Outcome analyse(const std::string &listing, bool literal,
                bool fragments = false) {
  std::istringstream stream(listing);
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream));
  EXPECT_TRUE(graph != nullptr);
  if (!graph)
    return {false, 0, ""};
  StructuralAnalysis sa(graph.get());
  sa.literal_numbering = literal;
  sa.check_numbering = !literal;
  sa.fragments_mode = fragments;
  ReportCapture capture(sa);
  const bool finished = sa.run();
  return {finished, sa.pass_count(), capture.text()};
}

struct ShapeCase {
  const char *shape;
  int blocks;
  int seeds;
};

void PrintTo(const ShapeCase &c, std::ostream *os) {
  *os << c.shape << " " << c.blocks << " blocks, " << c.seeds << " seeds";
}

class NumberingModes : public testing::TestWithParam<ShapeCase> {};

TEST_P(NumberingModes, ResumedNumberingGivesTheSameReports) {
  const ShapeCase c = GetParam();
  for (int seed = 1; seed <= c.seeds; ++seed) {
    const std::string listing = generated_listing(c.shape, c.blocks, seed);
    ASSERT_FALSE(listing.empty()) << c.shape;
    const Outcome literal = analyse(listing, true);
    const Outcome resumed = analyse(listing, false);
    EXPECT_EQ(resumed.finished, literal.finished) << c.shape << " " << seed;
    EXPECT_EQ(resumed.passes, literal.passes) << c.shape << " " << seed;
    EXPECT_EQ(resumed.reports, literal.reports) << c.shape << " " << seed;
  }
}

// The fragments' reductions start numberings of their own.
TEST_P(NumberingModes, ResumedNumberingGivesTheSameFragments) {
  const ShapeCase c = GetParam();
  for (int seed = 1; seed <= c.seeds; ++seed) {
    const std::string listing = generated_listing(c.shape, c.blocks, seed);
    ASSERT_FALSE(listing.empty()) << c.shape;
    const Outcome literal = analyse(listing, true, true);
    const Outcome resumed = analyse(listing, false, true);
    EXPECT_EQ(resumed.finished, literal.finished) << c.shape << " " << seed;
    EXPECT_EQ(resumed.passes, literal.passes) << c.shape << " " << seed;
    EXPECT_EQ(resumed.reports, literal.reports) << c.shape << " " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NumberingModes,
    testing::Values(ShapeCase{"chain", 300, 1}, ShapeCase{"ifelse", 600, 2},
                    ShapeCase{"nested", 600, 2}, ShapeCase{"loops", 600, 3},
                    ShapeCase{"gotos", 400, 40}, ShapeCase{"random", 300, 40},
                    ShapeCase{"gotos", 60, 200}, ShapeCase{"random", 40, 200}),
    [](const testing::TestParamInfo<ShapeCase> &info) {
      return std::string(info.param.shape) + std::to_string(info.param.blocks);
    });

} // namespace

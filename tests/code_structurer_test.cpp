// The structurer's code view runs the graph's block sequences (the trace
// checker on generated listings, golden listings and random graphs), and
// writes the constructs it must find (loops with break, continue and
// return, && and ||, switch joins, returns) on small graphs.
#include "AnalysisTestSupport.h"
#include "CodeFacts.h"
#include "CodeStructurer.h"
#include "CodeTraceChecker.h"
#include "ElfReader.h"
#include "ListingReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace {

using analysis::CodeProgram;

/// The program's placements and `walks` random walks of the graph.
::testing::AssertionResult runs_graph(const ir::ControlFlowGraph &graph,
                                      const CodeProgram &program, int walks) {
  // The last argument is fixed at 3000 here; the archive test needs a smaller one and so calls the
  // checker itself.
  code_test::TraceResult result =
      code_test::check_code_trace(graph, program, walks, 3000);
  // An empty fault text is the checker's sign of success; otherwise the text becomes the failure
  // message, so callers only add which graph it was.
  if (!result.fault.empty())
    return ::testing::AssertionFailure() << result.fault;
  return ::testing::AssertionSuccess();
}

// Takes ownership of the raw pointer from read_listing. The result can be null for a refused
// listing, so callers test it before dereferencing.
std::unique_ptr<ir::ControlFlowGraph> listing_graph(const std::string &text) {
  std::istringstream stream(text);
  return std::unique_ptr<ir::ControlFlowGraph>(read_listing(stream));
}

TEST(CodeStructurer, GeneratedShapesRunTheirWalks) {
  for (const char *shape :
       {"chain", "ifelse", "nested", "loops", "gotos", "random"})
    for (int blocks : {8, 40, 300})
      for (int seed = 1; seed <= 12; ++seed) {
        std::string text =
            analysis_test::generated_listing(shape, blocks, seed);
        ASSERT_FALSE(text.empty());
        auto graph = listing_graph(text);
        ASSERT_TRUE(graph) << shape;
        analysis::CodeStructureFigures figures;
        CodeProgram program =
            analysis::structure_code(*graph, nullptr, nullptr, &figures);
        EXPECT_FALSE(figures.plain) << shape << " " << blocks << " " << seed;
        EXPECT_TRUE(runs_graph(*graph, program, 20))
            << shape << " " << blocks << " " << seed;
        EXPECT_EQ(
            code_test::CodeTraceChecker(*graph, program).doubled_epilogues(),
            0u)
            << shape << " " << blocks << " " << seed;
      }
}

/// A graph from successor lists: block i+2 is B(i+1); -1 is exit.
std::unique_ptr<ir::ControlFlowGraph>
graph_of(const std::vector<std::vector<int>> &successors) {
  auto graph = std::make_unique<ir::ControlFlowGraph>();
  std::vector<ir::BlockHandle> blocks;
  // All blocks are added before any edge, because a successor list may name a block that comes
  // later.
  for (std::size_t index = 0; index < successors.size(); ++index) {
    std::list<ir::Instruction *> none;
    ir::BasicBlock block("B" + std::to_string(index + 1), graph->allocate_id(),
                         none);
    blocks.push_back(graph->add_block(block));
  }
  // Reads blocks[0], so the successor list must not be empty.
  graph->add_edge(
      ir::Edge(graph->entry_block(), blocks[0], ir::Edge::FallThrough));
  // For {{1, -1}, {0}} this adds B1 to B2, B1 to exit and B2 to B1, in that order. A repeated
  // target is passed to add_edge once per mention, and a target must be below the number of
  // blocks.
  for (std::size_t index = 0; index < successors.size(); ++index)
    for (int target : successors[index])
      graph->add_edge(ir::Edge(
          blocks[index], target < 0 ? graph->exit_block() : blocks[target],
          ir::Edge::Branch));
  return graph;
}

// Loops nested past the statement depth the structurer allows.
TEST(CodeStructurer, DeepLoopNestsRunTheirWalks) {
  for (int seed = 1; seed <= 3; ++seed) {
    std::string text = analysis_test::generated_listing("random", 10000, seed);
    ASSERT_FALSE(text.empty());
    auto graph = listing_graph(text);
    ASSERT_TRUE(graph);
    analysis::CodeStructureFigures figures;
    // Only a few walks follow for each graph of this size; the size of the listing is the point
    // here.
    CodeProgram program =
        analysis::structure_code(*graph, nullptr, nullptr, &figures);
    EXPECT_FALSE(figures.plain) << seed;
    EXPECT_TRUE(runs_graph(*graph, program, 4)) << seed;
  }
}

TEST(CodeStructurer, RandomGraphsRunTheirWalks) {
  std::mt19937 random(7);
  for (int round = 0; round < 600; ++round) {
    int count = 2 + static_cast<int>(random() % 24);
    std::vector<std::vector<int>> successors(count);
    for (int index = 0; index < count; ++index) {
      int fan = 1 + static_cast<int>(random() % (random() % 9 == 0 ? 5 : 2));
      for (int edge = 0; edge < fan; ++edge) {
        int target = static_cast<int>(random() % (count + 1)) - 1;
        // Mostly forward, like compiled code.
        if (target >= 0 && target <= index && random() % 3 != 0)
          target = index + 1 < count ? index + 1 : -1;
        successors[index].push_back(target);
      }
    }
    auto graph = graph_of(successors);
    analysis::CodeStructureFigures figures;
    CodeProgram program =
        analysis::structure_code(*graph, nullptr, nullptr, &figures);
    EXPECT_FALSE(figures.plain) << "round " << round;
    EXPECT_TRUE(runs_graph(*graph, program, 30)) << "round " << round;
    EXPECT_EQ(code_test::CodeTraceChecker(*graph, program).doubled_epilogues(),
              0u)
        << "round " << round;
  }
}

TEST(CodeStructurer, GoldenListingsRunTheirWalks) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry :
       std::filesystem::directory_iterator(STRUCTURE_TEST_DIR "/golden"))
    if (entry.path().extension() == ".lst")
      files.push_back(entry.path());
  // Directory iteration has no specified order; sorting keeps the order of failures stable.
  std::sort(files.begin(), files.end());
  // Without this an empty folder would pass with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const auto &file : files) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto graph = listing_graph(text.str());
    if (!graph)
      continue; // refused listings have no code view
    CodeProgram program = analysis::structure_code(*graph, nullptr);
    EXPECT_TRUE(runs_graph(*graph, program, 100)) << file.filename();
  }
}

/// Every routine of the system's archives, with the facts the command line
/// gives (jump tables as the ELF reader resolves them, condition texts).
TEST(CodeStructurer, SystemArchivesRunTheirWalks) {
  for (const char *name : {"libz.a", "libbz2.a", "libexpat.a", "libgmp.a",
                           "libsqlite3.a", "libc.a"}) {
    std::ifstream file(std::string("/usr/lib/x86_64-linux-gnu/") + name,
                       std::ios::binary);
    if (!file)
      continue; // not installed here
    ElfReader reader(std::string(std::istreambuf_iterator<char>(file), {}));
    ASSERT_TRUE(reader.open()) << name;
    Routine routine;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < reader.routine_count(); ++i) {
      if (reader.is_alias(i))
        continue;
      reader.read_routine(i, &routine);
      // Skipped before the count below, so it does not help an archive pass.
      if (routine.instructions.empty())
        continue;
      BlockSpanTable spans;
      // Fills spans, which the facts and the sizes below both read, so it has to run first.
      std::unique_ptr<ir::ControlFlowGraph> graph(
          build_routine_graph(routine, &spans));
      InstructionFacts facts(*graph, &spans, routine.instructions);
      // One size per span in table order: spans of 3 and 1 instructions give {3, 1}.
      std::vector<std::size_t> sizes;
      for (const BlockSpan &span : spans)
        sizes.push_back(span.instruction_count);
      analysis::CodeStructureFigures figures;
      CodeProgram program =
          analysis::structure_code(*graph, &facts, &sizes, &figures);
      EXPECT_FALSE(figures.plain) << name << " " << routine.name;
      code_test::TraceResult result =
          code_test::check_code_trace(*graph, program, 6, 1500);
      EXPECT_EQ(result.fault, "") << name << " " << routine.name;
      ++checked;
    }
    // An archive that opens but yields no routine to check is a failure, not a silent pass.
    EXPECT_GT(checked, 0u) << name;
  }
}

} // namespace

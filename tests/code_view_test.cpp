// The code view: the trace checker on hand-made programs (right ones and
// the faults it must catch), then the builder's programs checked against
// walks of graphs: small hand-made shapes, every golden listing, and
// generated listings of every shape and many sizes.
#include "AnalysisTestSupport.h"
#include "CodeBuilder.h"
#include "CodeFacts.h"
#include "CodeStructurer.h"
#include "CodeTraceChecker.h"
#include "ElfReader.h"
#include "ListingReader.h"
#include "ObjdumpReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace structure;

namespace {

using analysis::CodeBlockList;
using analysis::CodeProgram;
using analysis::CodeStatement;
using analysis::CodeTest;
using analysis_test::AnalysisGraph;

// Places the graph block numbered `id`, where the entry is 0, the exit is 1 and B1 is 2. A block
// statement names no successor: the statements around it must lead to the block that the walk
// visits next.
CodeStatement block(uint32_t id) {
  CodeStatement s;
  s.kind = CodeStatement::Block;
  s.block = id;
  return s;
}

// `id` is the target of a Goto and the branching block of a Switch. Break and Return need no block
// and leave it at 0.
CodeStatement jump(CodeStatement::Kind kind, uint32_t id = 0) {
  CodeStatement s;
  s.kind = kind;
  s.block = id;
  return s;
}

// The test holds when the walk leaves `block` for `to`: `leaf(2, 3)` is true on the edge B1->B2
// and false on any other edge out of B1. With `runs` set, the test itself places and runs `block`,
// so no block statement may place it again.
CodeTest leaf(uint32_t block, uint32_t to, bool runs = false) {
  CodeTest t;
  t.block = block;
  t.to = to;
  t.runs = runs;
  return t;
}

// With the default empty else body, a test that does not hold goes straight on to the statement
// after the if.
CodeStatement if_then(CodeTest test, CodeBlockList then_body,
                      CodeBlockList else_body = {}) {
  CodeStatement s;
  s.kind = CodeStatement::If;
  s.test = std::move(test);
  s.then_body = std::move(then_body);
  s.else_body = std::move(else_body);
  return s;
}

// The body comes before the test so that a plain Loop, which has no test, can leave the last
// argument out. Such a loop is left by a jump in its body.
CodeStatement loop(CodeStatement::Kind kind, CodeBlockList body,
                   CodeTest test = {}) {
  CodeStatement s;
  s.kind = kind;
  s.body = std::move(body);
  s.test = std::move(test);
  return s;
}

CodeProgram program_of(CodeBlockList statements) {
  CodeProgram program;
  program.statements = std::move(statements);
  return program;
}

// Returns an empty string when the program agrees with 200 walks of the graph, otherwise the
// checker's message. The tests compare that text directly.
std::string fault_of(AnalysisGraph &g, const CodeProgram &program) {
  return code_test::check_code_trace(g.cfg, program, 200, 200).fault;
}

// Block ids: entry 0, exit 1, B1 2, B2 3, ...
TEST(CodeTraceChecker, AcceptsRightProgramsOfEachForm) {
  {
    // if B1 then B2; B3.
    AnalysisGraph g({"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->exit"},
                    false);
    // On the walk B1, B2, B3 the test holds and the body runs block 3 before block 4. On B1, B3 it
    // fails and control skips to block 4. One program therefore has to serve both edges out of B1.
    EXPECT_EQ(fault_of(g, program_of({block(2), if_then(leaf(2, 3), {block(3)}),
                                      block(4)})),
              "");
  }
  {
    // while (B1 -> B2) B2; with B1 placed in the test.
    AnalysisGraph g({"entry->B1", "B1->B2", "B1->exit", "B2->B1"}, false);
    // There is no `block(2)` here because the leaf has `runs` set: B1 runs each time the test is
    // evaluated, also on the last round, when it goes to the exit and ends the loop.
    EXPECT_EQ(fault_of(g, program_of({loop(CodeStatement::While, {block(3)},
                                           leaf(2, 3, true))})),
              "");
    // The same as a loop with a break, and as goto spaghetti.
    EXPECT_EQ(
        fault_of(
            g, program_of({loop(
                   CodeStatement::Loop,
                   {block(2), if_then(leaf(2, 1), {jump(CodeStatement::Break)}),
                    block(3)})})),
        "");
    // The loop is spelled with jumps alone: the edge B1->exit takes the Return, and after B2 the
    // goto leads back to the statement that places block 2.
    EXPECT_EQ(fault_of(g, program_of({block(2),
                                      if_then(leaf(2, 1),
                                              {jump(CodeStatement::Return)}),
                                      block(3), jump(CodeStatement::Goto, 2)})),
              "");
  }
  {
    // do B1 while (B1 -> B1).
    AnalysisGraph g({"entry->B1", "B1->B1", "B1->exit"}, false);
    // B1 is its own successor. The body already places it, so the leaf only looks at which way it
    // went and leaves `runs` false.
    EXPECT_EQ(fault_of(g, program_of({loop(CodeStatement::DoWhile, {block(2)},
                                           leaf(2, 2))})),
              "");
  }
  {
    // A switch on B1 with a default and a case that jumps out.
    AnalysisGraph g({"entry->B1", "B1->B2", "B1->B3", "B1->B4", "B2->exit",
                     "B3->exit", "B4->B2"},
                    false);
    // The switch names B1 as its branching block but does not place it, so `block(2)` has to stand
    // before it in the program below.
    CodeStatement sw = jump(CodeStatement::Switch, 2);
    sw.cases.resize(2);
    sw.cases[0].to = 3;
    sw.cases[0].body = {block(3), jump(CodeStatement::Return)};
    sw.cases[1].to = 5;
    // B4 goes to B2, which the first case has already placed. A second copy would be a fault, so
    // this case reaches it by a goto into the other case's body.
    sw.cases[1].body = {block(5), jump(CodeStatement::Goto, 3)};
    sw.has_default = true;
    sw.default_case.to = 4;
    // B3 goes to the exit, so after the default body control leaves the switch and the program
    // ends where the walk does.
    sw.default_case.body = {block(4)};
    EXPECT_EQ(fault_of(g, program_of({block(2), sw})), "");
  }
}

// Statements the view cannot reach and epilogues written twice are counted;
// a placement after a jump that a goto names is reachable.
TEST(CodeTraceChecker, CountsUnreachableStatementsAndDoubledEpilogues) {
  // B1 -> B2 | B3, both -> B4 -> exit.
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B1->B3", "B2->B4", "B3->B4", "B4->exit"}, false);
  CodeStatement copy = block(5);
  copy.copy = true;
  const struct {
    CodeProgram program;
    std::size_t unreachable;
    std::size_t doubled;
  } cases[] = {
      // if (B1 -> B2) { B2; B4 (copy); return; } B3; B4: B4 written twice.
      {program_of(
           {block(2),
            if_then(leaf(2, 3), {block(3), copy, jump(CodeStatement::Return)}),
            block(4), block(5)}),
       0, 0},
      {program_of(
           {block(2),
            if_then(leaf(2, 3), {block(3), copy, jump(CodeStatement::Return)}),
            block(5)}),
       0, 1},
      // B3 after a return, named by no goto; then named by one.
      {program_of({block(2),
                   if_then(leaf(2, 4), {jump(CodeStatement::Goto, 4)}),
                   block(3), block(5), jump(CodeStatement::Return), block(4),
                   jump(CodeStatement::Goto, 5)}),
       0, 0},
      {program_of({block(2),
                   if_then(leaf(2, 3),
                           {block(3), block(5), jump(CodeStatement::Return)}),
                   jump(CodeStatement::Return), block(4)}),
       1, 0},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    code_test::CodeTraceChecker checker(g.cfg, cases[i].program);
    EXPECT_EQ(checker.unreachable_statements(), cases[i].unreachable) << i;
    EXPECT_EQ(checker.doubled_epilogues(), cases[i].doubled) << i;
  }
}

// Each case makes one change to the if-then program that the previous test accepts for the same
// graph, so a reported fault can come only from that change.
TEST(CodeTraceChecker, CatchesFaults) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->exit"},
                  false);
  struct Case {
    const char *what;
    CodeProgram program;
    const char *fault;
  };
  std::vector<Case> cases;
  // Without the if, B2 appears nowhere although the edge B1->B2 reaches it.
  cases.push_back({"a block left out", program_of({block(2), block(4)}),
                   "block B2 is reachable but not placed"});
  cases.push_back({"a block twice",
                   program_of({block(2), if_then(leaf(2, 3), {block(3)}),
                               block(4), block(4)}),
                   "block B3 is placed twice"});
  // The test now holds on B1->B3, so B2 would run just when the walk skips it. Every block is
  // still placed once, and only following a walk shows the fault.
  cases.push_back(
      {"the arms swapped",
       program_of({block(2), if_then(leaf(2, 4), {block(3)}), block(4)}),
       "where the walk goes to"});
  // The graph has the ids 0 to 4, so 7 can name no placed block.
  cases.push_back({"a goto to nowhere",
                   program_of({block(2), if_then(leaf(2, 3), {block(3)}),
                               block(4), jump(CodeStatement::Goto, 7)}),
                   "a goto names #7, which is not placed"});
  // Block 4 is placed, but the Return in front of it ends the program on both paths while the walk
  // still has B3 to visit.
  cases.push_back({"an early end",
                   program_of({block(2), if_then(leaf(2, 3), {block(3)}),
                               jump(CodeStatement::Return), block(4)}),
                   "the program ends where the walk goes to B3"});
  // An empty loop without a break never reaches a block to compare with the walk. The checker has
  // to notice this itself, or the test would hang.
  cases.push_back({"an endless loop without blocks",
                   program_of({block(2), if_then(leaf(2, 3), {block(3)}),
                               block(4), loop(CodeStatement::Loop, {})}),
                   "loops without running a block"});
  for (const Case &c : cases) {
    const std::string fault = fault_of(g, c.program);
    // The expected text may be just a part of the message, as in "where the walk goes to", so it
    // is searched for and not compared whole.
    EXPECT_NE(fault.find(c.fault), std::string::npos)
        << c.what << ": " << fault;
  }
}

/// Builds the code view of `g`'s graph after a full run of an analysis.
CodeProgram code_view(AnalysisGraph &g) {
  analysis::StructuralAnalysis sa(&g.cfg);
  std::ostringstream reports;
  // Reports are collected in a local stream to keep them out of the test output. The stream is
  // declared before the run and has to live until it ends.
  sa.report_stream = &reports;
  sa.reduce_cut_off_code = true;
  EXPECT_TRUE(sa.run());
  // The hand-made graphs come from edge names alone, so no instruction facts are given;
  // `check_routine` is where the builder gets them.
  return analysis::build_code_view(sa, nullptr);
}

TEST(CodeBuilder, HandMadeShapesRunTheirTraces) {
  // The first five shapes are a single block, a diamond, a block that loops on itself, a loop left
  // from its bottom block and a loop left from its top block.
  const std::vector<std::vector<std::string>> shapes = {
      {"entry->B1", "B1->exit"},
      {"entry->B1", "B1->B2", "B1->B3", "B2->B4", "B3->B4", "B4->exit"},
      {"entry->B1", "B1->B1", "B1->exit"},
      {"entry->B1", "B1->B2", "B2->B1", "B2->exit"},
      {"entry->B1", "B1->B2", "B1->exit", "B2->B1"},
      // A loop with an exit from its middle and a side entry.
      {"entry->B1", "B1->B2", "B1->B4", "B2->B3", "B2->B5", "B3->B2", "B4->B3",
       "B3->exit", "B5->exit"},
      // Switch with four arms, one falling into another.
      {"entry->B1", "B1->B2", "B1->B3", "B1->B4", "B1->B5", "B2->B6", "B3->B4",
       "B4->B6", "B5->B6", "B6->exit"},
      // Irreducible: two entries into a cycle.
      {"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->B2", "B3->exit"},
      // Nested loops with an exit of the inner loop to the outer follow.
      {"entry->B1", "B1->B2", "B2->B3", "B3->B2", "B3->B4", "B2->B5", "B4->B1",
       "B4->B5", "B5->exit"},
  };
  // Only the traces are compared, not the form of the program, so the builder may choose other
  // statements for a shape without breaking this test.
  for (const auto &edges : shapes) {
    AnalysisGraph g(edges, false);
    CodeProgram program = code_view(g);
    const code_test::TraceResult result =
        code_test::check_code_trace(g.cfg, program, 300, 300);
    EXPECT_EQ(result.fault, "") << ::testing::PrintToString(edges);
  }
}

/// Reads `text` as a listing and checks its code view on `walks` walks.
void check_listing(const std::string &text, const std::string &what,
                   std::size_t walks) {
  std::istringstream stream(text);
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  if (graph == nullptr)
    return; // refused listings have no code view
  // The analysis works on the graph through a plain pointer, so `graph` keeps ownership and must
  // outlive both the analysis and the trace check.
  analysis::StructuralAnalysis sa(graph.get());
  std::ostringstream reports;
  sa.report_stream = &reports;
  sa.reduce_cut_off_code = true;
  if (!sa.run())
    return;
  analysis::CodeViewCounts counts;
  CodeProgram program = analysis::build_code_view(sa, nullptr, &counts);
  const code_test::TraceResult result =
      code_test::check_code_trace(*graph, program, walks, 4000);
  EXPECT_EQ(result.fault, "") << what;
  // Each goto in the routine's own code must be accounted for by an unstructured branch or by a
  // goto between cases. With two of the former and one of the latter, three gotos pass and four
  // fail.
  EXPECT_LE(counts.own_gotos, counts.unstructured + counts.case_gotos) << what;
}

TEST(CodeBuilder, GoldenListingsRunTheirTraces) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry :
       std::filesystem::directory_iterator(STRUCTURE_TEST_DIR "/golden"))
    if (entry.path().extension() == ".lst")
      files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes failures come out in the same order on
  // each run.
  std::sort(files.begin(), files.end());
  // Without this, a wrong or empty folder would let the test pass with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const auto &file : files) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    check_listing(text.str(), file.filename().string(), 200);
  }
}

// Each shape gets 40 seeds for the four sizes up to 80 blocks and 6 for the two larger ones, which
// makes 172 listings per shape and 1032 in all. Large graphs also get 10 walks in place of 60, to
// bound the running time.
TEST(CodeBuilder, GeneratedListingsRunTheirTraces) {
  for (const char *shape :
       {"chain", "ifelse", "nested", "loops", "gotos", "random"})
    for (int blocks : {5, 12, 30, 80, 250, 1000})
      for (int seed = 1; seed <= (blocks <= 80 ? 40 : 6); ++seed) {
        const std::string text =
            analysis_test::generated_listing(shape, blocks, seed);
        ASSERT_FALSE(text.empty());
        check_listing(text,
                      std::string(shape) + " " + std::to_string(blocks) + " " +
                          std::to_string(seed),
                      blocks <= 80 ? 60 : 10);
      }
}

// Sums over the routines checked, for the report of the big inputs.
std::size_t gotos_seen = 0;
std::size_t own_gotos_seen = 0;
std::size_t case_gotos_seen = 0;
std::size_t unreachable_seen = 0;
std::size_t doubled_seen = 0;
std::size_t structured_unreachable_seen = 0;
std::size_t structured_doubled_seen = 0;
std::size_t goto_bound_seen = 0;
std::size_t unstructured_seen = 0;

/// Checks the code view of one routine read from objdump text or ELF, with
/// its conditions and jump tables; counts routines and walks in `*totals`.
void check_routine(const Routine &routine, const std::string &what,
                   std::size_t walks, code_test::TraceResult *totals) {
  if (routine.instructions.empty())
    return;
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      build_routine_graph(routine, &spans));
  analysis::StructuralAnalysis sa(graph.get());
  std::ostringstream reports;
  sa.report_stream = &reports;
  sa.reduce_cut_off_code = true;
  if (!sa.run())
    return;
  InstructionFacts facts(*graph, &spans, routine.instructions);
  analysis::CodeViewCounts counts;
  CodeProgram program = analysis::build_code_view(sa, &facts, &counts);
  const code_test::TraceResult result =
      code_test::check_code_trace(*graph, program, walks, 4000);
  EXPECT_EQ(result.fault, "") << what << " " << routine.name;
  EXPECT_LE(counts.own_gotos, counts.unstructured + counts.case_gotos)
      << what << " " << routine.name;
  code_test::CodeTraceChecker checker(*graph, program);
  unreachable_seen += checker.unreachable_statements();
  doubled_seen += checker.doubled_epilogues();
  // The view the structurer builds from the graph alone, as the tool
  // mostly writes it.
  std::vector<std::size_t> sizes;
  for (const BlockSpan &span : spans)
    sizes.push_back(span.instruction_count);
  const CodeProgram structured =
      analysis::structure_code(*graph, &facts, &sizes);
  const code_test::TraceResult structured_result =
      code_test::check_code_trace(*graph, structured, walks, 4000);
  EXPECT_EQ(structured_result.fault, "")
      << what << " " << routine.name << " (structurer)";
  code_test::CodeTraceChecker structured_checker(*graph, structured);
  structured_unreachable_seen += structured_checker.unreachable_statements();
  structured_doubled_seen += structured_checker.doubled_epilogues();
  totals->walks += result.walks;
  totals->blocks_run += 1; // routines
  gotos_seen += counts.gotos;
  own_gotos_seen += counts.own_gotos;
  case_gotos_seen += counts.case_gotos;
  goto_bound_seen += counts.goto_bound;
  unstructured_seen += counts.unstructured;
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Checks every routine of the objdump text or ELF file at `path`.
code_test::TraceResult check_file(const std::string &path, std::size_t walks) {
  code_test::TraceResult totals;
  std::string bytes = file_text(path);
  Routine routine;
  // The format is chosen by the content and not by the file name, so one function serves both
  // kinds of fixture.
  if (is_elf_input(bytes)) {
    ElfReader reader(std::move(bytes));
    if (!reader.open()) {
      // A fatal assertion cannot be used in a function that returns a value, so the failure is
      // recorded and the totals so far, all zero, are returned.
      ADD_FAILURE() << path << ": " << reader.error();
      return totals;
    }
    for (std::size_t i = 0; i < reader.routine_count(); ++i) {
      reader.read_routine(i, &routine);
      check_routine(routine, path, walks, &totals);
    }
    return totals;
  }
  std::istringstream stream(bytes);
  ObjdumpReader reader(stream);
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    // End and Failed both finish the file. Any other result that is not Found brings no routine to
    // check, and reading goes on.
    if (result == ObjdumpReader::End || result == ObjdumpReader::Failed)
      break;
    if (result == ObjdumpReader::Found)
      check_routine(routine, path, walks, &totals);
  }
  return totals;
}

TEST(CodeBuilder, ObjdumpAndElfFixturesRunTheirTraces) {
  std::vector<std::filesystem::path> files;
  for (const char *folder : {"/objdump", "/elf", "/code"})
    for (const auto &entry : std::filesystem::directory_iterator(
             std::string(STRUCTURE_TEST_DIR) + folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".objdump" || extension == ".o")
        files.push_back(entry.path());
    }
  std::sort(files.begin(), files.end());
  std::size_t routines = 0;
  for (const auto &file : files)
    routines += check_file(file.string(), 300).blocks_run;
  // `blocks_run` holds routines here, so this demands more than 50 checked routines and keeps
  // missing fixtures or skipped routines from passing unnoticed.
  EXPECT_GT(routines, 50u);
}

TEST(CodeBuilder, SmallSystemArchivesRunTheirTraces) {
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/libz.a",
                           "/usr/lib/x86_64-linux-gnu/libbz2.a"}) {
    // The archives belong to the machine and not to the test folder, so a missing one is passed
    // over. One that exists must yield more than 20 checked routines.
    if (!std::filesystem::exists(path))
      continue;
    EXPECT_GT(check_file(path, 100).blocks_run, 20u) << path;
  }
}

// The big inputs, for tests/check_code_traces.sh: the files named in
// STRUCTURE_CODE_TRACE_FILES (separated by colons), each routine with
// STRUCTURE_CODE_TRACE_WALKS walks (default 100). Nothing when unset.
TEST(CodeBuilder, FilesNamedInTheEnvironment) {
  const char *files = std::getenv("STRUCTURE_CODE_TRACE_FILES");
  if (files == nullptr)
    GTEST_SKIP() << "STRUCTURE_CODE_TRACE_FILES is not set";
  const char *walks_text = std::getenv("STRUCTURE_CODE_TRACE_WALKS");
  const std::size_t walks =
      walks_text != nullptr ? std::stoul(walks_text) : 100;
  std::stringstream list(files);
  std::string path;
  while (std::getline(list, path, ':')) {
    if (path.empty())
      continue;
    gotos_seen = own_gotos_seen = case_gotos_seen = 0;
    unreachable_seen = doubled_seen = 0;
    structured_unreachable_seen = structured_doubled_seen = 0;
    goto_bound_seen = unstructured_seen = 0;
    const code_test::TraceResult totals = check_file(path, walks);
    std::printf("%s: %zu routines, %zu walks; gotos %zu in the routines' "
                "own code (unstructured branches %zu, gotos between cases "
                "%zu), %zu in all (bound with the cut-off code's branches "
                "%zu)\n",
                path.c_str(), totals.blocks_run, totals.walks, own_gotos_seen,
                unstructured_seen, case_gotos_seen, gotos_seen,
                goto_bound_seen);
    std::printf("%s: unreachable statements %zu, doubled epilogues %zu; in "
                "the structured view %zu and %zu\n",
                path.c_str(), unreachable_seen, doubled_seen,
                structured_unreachable_seen, structured_doubled_seen);
  }
}

} // namespace

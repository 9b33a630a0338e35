// Fuzz target for the analysis: the bytes are decoded into a valid listing
// (see FuzzSupport.h), so no time goes into input the reader refuses. Bits
// of the first byte that the decoding leaves alone choose what is checked,
// so that one input costs one or two runs of the analysis: the default
// resumed numbering cross-checked against a full renumbering in every pass,
// or the resumed numbering and a full renumbering in every pass (the literal
// method), whose reports must agree and which must agree on whether the
// reduction completed; with or without fragments. The resumed numbering's
// run also reduces the cut-off code, and the code view is built from it,
// written as text, and run against random walks of the graph; a walk it
// does not follow is a finding too, as is any difference, crash, sanitizer
// report or failed check.
#include "CodeBuilder.h"
#include "CodeReport.h"
#include "CodeTraceChecker.h"
#include "FuzzSupport.h"
#include "ListingReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

using namespace structure;

namespace {

/// An independent copy of `graph` whose next block id follows `taken_id`,
/// the id last taken from `graph`, so that the regions' blocks get the same
/// ids in every run (a copy alone would start again at 2).
std::unique_ptr<ir::ControlFlowGraph> copy_of(const ir::ControlFlowGraph &graph,
                                              uint32_t taken_id) {
  auto copy = std::make_unique<ir::ControlFlowGraph>();
  *copy = graph;
  while (copy->allocate_id() < taken_id) {
  }
  return copy;
}

[[noreturn]] void report_difference(const std::string &listing,
                                    const char *method,
                                    const fuzz::RunResult &expected,
                                    const fuzz::RunResult &actual) {
  std::fprintf(stderr,
               "numbering methods disagree (%s)\n--- listing\n%s"
               "--- resumed numbering (completed %d)\n%s"
               "--- %s numbering (completed %d)\n%s",
               method, listing.c_str(), expected.completed,
               expected.reports.c_str(), method, actual.completed,
               actual.reports.c_str());
  __builtin_trap();
}

/// Builds the code view from a finished analysis, writes it as text, and
/// runs it against walks of the graph analysed.
void check_code_view(const analysis::StructuralAnalysis &structural,
                     const std::string &listing) {
  fuzz::NullBuffer discard;
  std::ostream text(&discard);
  const ir::ControlFlowGraph &graph = structural.graph();
  const analysis::CodeProgram program =
      analysis::build_code_view(structural, nullptr);
  RoutineOutcome outcome;
  outcome.graph = &graph;
  outcome.analysis = &structural;
  write_code_report(text, outcome, &program, nullptr);
  code_test::CodeTraceChecker checker(graph, program);
  // A few short walks an input: the fuzzer makes up in inputs what each
  // checks less.
  const code_test::TraceResult result = checker.check(4, 200);
  if (!result.fault.empty()) {
    std::fprintf(stderr, "code view fails: %s\n--- listing\n%s",
                 result.fault.c_str(), listing.c_str());
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string listing = fuzz::decode_listing(data, size);
  if (listing.empty())
    return 0;
  std::istringstream stream(listing);
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  if (!graph) {
    std::fprintf(stderr, "decoded listing refused: %s\n%s",
                 format_listing_error("f.lst", error).c_str(), listing.c_str());
    __builtin_trap();
  }

  // The copies are taken before any run adds region blocks to the graph.
  // The resumed numbering's run also reduces the cut-off code, which leaves
  // its reports as they are, and its analysis gives the code view.
  const uint32_t taken_id = graph->allocate_id();
  const bool fragments = fuzz::fragments_wanted(data);
  auto code_view = [&listing](const analysis::StructuralAnalysis &structural) {
    check_code_view(structural, listing);
  };
  if (!fuzz::literal_compared(data)) {
    // The cross-check stops the program at the first number or class that
    // differs from a full renumbering.
    fuzz::run_analysis(*graph, false, true, fragments, &code_view);
  } else {
    auto literal_graph = copy_of(*graph, taken_id);
    const fuzz::RunResult resumed =
        fuzz::run_analysis(*graph, false, false, fragments, &code_view);
    decltype(code_view) *none = nullptr;
    const fuzz::RunResult literal =
        fuzz::run_analysis(*literal_graph, true, false, fragments, none);
    if (!(literal == resumed))
      report_difference(listing, "literal", resumed, literal);
  }
  return 0;
}

// Fuzz target for the analysis: the bytes are decoded into a valid listing
// (see FuzzSupport.h), so no time goes into input the reader refuses. Bits
// of the first byte that the decoding leaves alone choose what is checked,
// so that one input costs one or two runs of the analysis: the default
// resumed numbering cross-checked against a full renumbering in every pass,
// or the resumed numbering and a full renumbering in every pass (the literal
// method), whose reports must agree and which must agree on whether the
// reduction completed; with or without fragments. The graph's code view is
// then built, written as text, and run against random walks of the graph; a
// walk it does not follow is a finding too, as is any difference, crash,
// sanitizer report or failed check.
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

/// Builds the code view of `graph`, writes it as text, and runs it against
/// walks of the graph.
void check_code_view(ir::ControlFlowGraph &graph, const std::string &listing) {
  fuzz::NullBuffer discard;
  std::ostream reports(&discard);
  analysis::StructuralAnalysis structural(&graph);
  structural.report_stream = &reports;
  structural.reduce_cut_off_code = true;
  if (!structural.run())
    return;
  const analysis::CodeProgram program =
      analysis::build_code_view(structural, nullptr);
  RoutineOutcome outcome;
  outcome.graph = &graph;
  outcome.analysis = &structural;
  write_code_report(reports, outcome, &program, nullptr);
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
  const uint32_t taken_id = graph->allocate_id();
  const bool fragments = fuzz::fragments_wanted(data);
  if (!fuzz::literal_compared(data)) {
    // The cross-check stops the program at the first number or class that
    // differs from a full renumbering.
    fuzz::run_analysis(*copy_of(*graph, taken_id), false, true, fragments);
  } else {
    auto resumed_graph = copy_of(*graph, taken_id);
    auto literal_graph = copy_of(*graph, taken_id);
    const fuzz::RunResult resumed =
        fuzz::run_analysis(*resumed_graph, false, false, fragments);
    const fuzz::RunResult literal =
        fuzz::run_analysis(*literal_graph, true, false, fragments);
    if (!(literal == resumed))
      report_difference(listing, "literal", resumed, literal);
  }
  check_code_view(*graph, listing);
  return 0;
}

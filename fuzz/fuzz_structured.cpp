// Fuzz target for the analysis: the bytes are decoded into a valid listing
// (see FuzzSupport.h), so no time goes into input the reader refuses. Bits
// of the first byte that the decoding leaves alone choose what is checked,
// one or two runs of the analysis per input: with the default resumed
// numbering cross-checked against a full renumbering in every pass, or the
// resumed numbering against a full renumbering in every pass (the literal
// method), whose reports must agree; with or without fragments. Any
// difference, crash, sanitizer report or failed check is a finding.
#include "FuzzSupport.h"
#include "ListingReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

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

  const bool fragments = fuzz::fragments_wanted(data);
  if (!fuzz::literal_compared(data)) {
    // The cross-check stops the program at the first number or class that
    // differs from a full renumbering.
    fuzz::run_analysis(*graph, false, true, fragments);
    return 0;
  }
  // The copy is taken before the first run adds region blocks to the graph.
  const uint32_t taken_id = graph->allocate_id();
  auto literal_graph = copy_of(*graph, taken_id);
  const fuzz::RunResult resumed =
      fuzz::run_analysis(*graph, false, false, fragments);
  const fuzz::RunResult literal =
      fuzz::run_analysis(*literal_graph, true, false, fragments);
  if (!(literal == resumed))
    report_difference(listing, "literal", resumed, literal);
  return 0;
}

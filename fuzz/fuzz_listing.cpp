// Fuzz target: arbitrary bytes as a listing. The reader must accept them or
// refuse them with one line of error text; what it accepts goes through the
// whole analysis, whose reports are thrown away. Crashes, sanitizer reports,
// leaks and failed consistency checks are the findings.
#include "FuzzSupport.h"
#include "ListingReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::istringstream stream(
      std::string(reinterpret_cast<const char *>(data), size));
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  if (!graph) {
    // A string stream can always be read twice, so every refusal names a
    // line, and its message is one line.
    const std::string message = format_listing_error("f.lst", error);
    if (error.line == 0 || error.what.empty() ||
        message.find('\n') != std::string::npos)
      __builtin_trap();
    return 0;
  }
  fuzz::NullBuffer discard;
  std::ostream reports(&discard);
  analysis::StructuralAnalysis structural(graph.get());
  structural.report_stream = &reports;
  structural.run();
  return 0;
}

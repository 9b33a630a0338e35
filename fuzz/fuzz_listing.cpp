// Fuzz target: arbitrary bytes as the tool's input, read as a listing or as
// objdump text the way the tool tells them apart. An input whose first byte
// is odd is read after an objdump format line, so that half of the inputs
// reach the objdump reader whatever they hold. Each reader must accept its
// input or refuse it with one line of error text; what it accepts goes
// through the whole analysis, whose reports are thrown away. Crashes,
// sanitizer reports, leaks and failed consistency checks are the findings.
#include "FuzzSupport.h"
#include "ListingReader.h"
#include "ObjdumpReader.h"
#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

/// The error line must be one line, with a reason.
void check_error_line(unsigned long line, const std::string &what) {
  ListingError error;
  error.line = line;
  error.what = what;
  const std::string message = format_listing_error("f", error);
  if (what.empty() || message.find('\n') != std::string::npos)
    __builtin_trap();
}

void analyse(ir::ControlFlowGraph *graph) {
  fuzz::NullBuffer discard;
  std::ostream reports(&discard);
  analysis::StructuralAnalysis structural(graph);
  structural.report_stream = &reports;
  structural.run();
}

void run_listing(std::istream &stream) {
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  if (!graph) {
    // A string stream can always be read twice, so every refusal names a
    // line.
    if (error.line == 0)
      __builtin_trap();
    check_error_line(error.line, error.what);
    return;
  }
  analyse(graph.get());
}

void run_objdump(std::istream &stream, const std::string &prefix) {
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    if (result == ObjdumpReader::End)
      return;
    if (result == ObjdumpReader::Failed) {
      check_error_line(reader.error_line(), reader.error());
      return;
    }
    if (result == ObjdumpReader::Refused) {
      if (reader.error_line() == 0)
        __builtin_trap();
      check_error_line(reader.error_line(), reader.error());
      continue;
    }
    const std::vector<RoutineInstruction> &code = routine.instructions;
    if (code.empty())
      __builtin_trap();
    for (std::size_t i = 1; i < code.size(); ++i)
      if (code[i].address <= code[i - 1].address)
        __builtin_trap();
    BlockSpanTable spans;
    std::unique_ptr<ir::ControlFlowGraph> graph(
        build_routine_graph(routine, &spans));
    analyse(graph.get());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (size > 0 && (data[0] & 1))
    text = "f.o:     file format elf64-x86-64\n" + text.substr(1);
  std::istringstream stream(text);
  std::string consumed;
  if (!is_objdump_text(stream, &consumed)) {
    std::istringstream listing(text);
    run_listing(listing);
    return 0;
  }
  run_objdump(stream, consumed);
  return 0;
}

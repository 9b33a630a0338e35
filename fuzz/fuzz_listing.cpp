// Fuzz target: arbitrary bytes as the tool's input, read as a listing or as
// objdump text the way the tool tells them apart. An input whose first byte
// is odd is read after an objdump format line, so that half of the inputs
// reach the objdump reader whatever they hold; with bit 1 of the first byte
// set, every routine the analysis finishes also gets its code view, as
// `--code` writes it, and its parts of the `--html`, `--json` and `--dot`
// documents. Each reader must accept its input or refuse it with one
// line of error text; what it accepts goes through the whole analysis, whose
// reports are thrown away. Crashes, sanitizer reports, leaks and failed
// consistency checks are the findings.
//
// The work of one input is bounded, so that the fuzzer tries many: at most
// `kMaxRoutines` routines of objdump text are analysed, with at most
// `kBlocksPerInput` blocks in all.
#include "FuzzSupport.h"
#include "ListingReader.h"
#include "ObjdumpReader.h"
#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

using namespace structure;

namespace {

constexpr std::size_t kMaxRoutines = 8;

/// The error line must be one line, with a reason.
void check_error_line(unsigned long line, const std::string &what) {
  ListingError error;
  error.line = line;
  error.what = what;
  const std::string message = format_listing_error("f", error);
  if (what.empty() || message.find('\n') != std::string::npos)
    __builtin_trap();
}

void run_listing(std::istream &stream, bool code) {
  ListingError error;
  ListingDetails details;
  details.want_instructions = code;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      read_listing(stream, &error, details));
  if (!graph) {
    // A string stream never fails, so every refusal names a line.
    if (error.line == 0)
      __builtin_trap();
    check_error_line(error.line, error.what);
    return;
  }
  // Every body line is one instruction of exactly one block.
  std::size_t in_blocks = 0;
  for (const BlockSpan &span : details.spans)
    in_blocks += span.instruction_count;
  if (code && details.instructions.size() != in_blocks)
    __builtin_trap();
  std::size_t blocks_left = fuzz::kBlocksPerInput;
  fuzz::analyse_routine(*graph, &details.spans, &details.instructions, code,
                        &blocks_left);
}

void run_objdump(std::istream &stream, const std::string &prefix, bool code) {
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  std::size_t blocks_left = fuzz::kBlocksPerInput;
  for (std::size_t analysed = 0; analysed < kMaxRoutines;) {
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
    const std::vector<RoutineInstruction> &instructions = routine.instructions;
    if (instructions.empty())
      __builtin_trap();
    for (std::size_t i = 1; i < instructions.size(); ++i)
      if (instructions[i].address <= instructions[i - 1].address)
        __builtin_trap();
    BlockSpanTable spans;
    std::unique_ptr<ir::ControlFlowGraph> graph(
        build_routine_graph(routine, &spans));
    fuzz::analyse_routine(*graph, &spans, &instructions, code, &blocks_left);
    ++analysed;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const bool code = size > 0 && (data[0] & 2);
  if (size > 0 && (data[0] & 1))
    text = "f.o:     file format elf64-x86-64\n" + text.substr(1);
  std::istringstream stream(text);
  std::string consumed;
  if (!is_objdump_text(stream, &consumed)) {
    std::istringstream listing(text);
    run_listing(listing, code);
    return 0;
  }
  run_objdump(stream, consumed, code);
  return 0;
}

// Fuzz target: arbitrary bytes as an ELF file or archive. The reader must
// open them or refuse them with one line of error text; every routine it
// lists (from symbols or found by discovery) must decode to at least one
// instruction, its jump tables resolved, and goes through the graph builder
// and the whole analysis, whose reports are thrown away (inputs of odd size
// also build the code view and the other outputs). The same bytes are
// also read as an `.eh_frame` section, so that the FDE reader meets every
// input and not only those that make it into a valid ELF file. Crashes,
// sanitizer reports, leaks and hangs are the findings.
#include "ElfReader.h"
#include "FrameEntries.h"
#include "FuzzSupport.h"
#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace structure;

namespace {

/// The bytes of code that one input may have decoded (its routines added
/// up; aliases of a routine's code are not read again), so that its work
/// stays bounded; a routine that does not fit in what is left is skipped.
constexpr uint64_t kCodeBytesPerInput = 2048;

/// Reads `data` as an `.eh_frame` section; its first byte chooses the
/// pointer size and whether data-relative pointers have a base.
void read_as_frames(const uint8_t *data, size_t size) {
  if (size == 0)
    return;
  elf::FrameSection section;
  section.pointer_size = (data[0] & 1) ? 4 : 8;
  section.data_base = (data[0] & 2) ? 0x4000 : 0;
  section.address = 0x1000;
  section.bytes = data + 1;
  section.size = size - 1;
  for (const elf::FrameRange &range : elf::read_frame_ranges(section))
    if (range.length == 0)
      __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  read_as_frames(data, size);
  ElfReader reader(std::string(reinterpret_cast<const char *>(data), size));
  if (!reader.open()) {
    const std::string &error = reader.error();
    if (error.empty() || error.find('\n') != std::string::npos ||
        reader.routine_count() != 0)
      __builtin_trap();
    return 0;
  }
  // An odd size also builds each routine's code view, with its switches.
  const bool code = size % 2 == 1;
  Routine routine;
  std::size_t blocks_left = fuzz::kBlocksPerInput;
  std::size_t code_left = kCodeBytesPerInput;
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    const uint64_t length = reader.routine_end(i) - reader.routine_address(i);
    if (reader.is_alias(i) || length > code_left)
      continue;
    code_left -= length;
    reader.read_routine(i, &routine);
    if (routine.instructions.empty())
      __builtin_trap();
    BlockSpanTable spans;
    std::unique_ptr<ir::ControlFlowGraph> graph(
        build_routine_graph(routine, &spans));
    fuzz::analyse_routine(*graph, &spans, &routine.instructions, code,
                          &blocks_left);
  }
  return 0;
}

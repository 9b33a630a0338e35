// Fuzz target: arbitrary bytes as an ELF file or archive. The reader must
// open them or refuse them with one line of error text; every routine it
// lists must decode to at least one instruction, its jump tables resolved,
// and goes through the graph builder and the whole analysis, whose reports
// are thrown away. Crashes, sanitizer reports, leaks and hangs are the
// findings.
#include "ElfReader.h"
#include "FuzzSupport.h"
#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ElfReader reader(std::string(reinterpret_cast<const char *>(data), size));
  if (!reader.open()) {
    const std::string &error = reader.error();
    if (error.empty() || error.find('\n') != std::string::npos ||
        reader.routine_count() != 0)
      __builtin_trap();
    return 0;
  }
  Routine routine;
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    reader.read_routine(i, &routine);
    if (routine.instructions.empty())
      __builtin_trap();
    std::unique_ptr<ir::ControlFlowGraph> graph(build_routine_graph(routine));
    fuzz::run_analysis(*graph, false, false, false);
  }
  return 0;
}

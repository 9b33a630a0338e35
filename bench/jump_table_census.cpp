// Counts, over the routines of ELF files and archives, the indirect jumps
// and how the ELF reader resolved them (by reason when it did not), the
// blocks that the entry reaches with the jump tables resolved and without,
// and the multi-way (Case) regions the analysis then forms. Aliases (routines
// of the same code under another name) count once.
//
//   jump_table_census FILE...
#include "ElfReader.h"
#include "Routine.h"
#include "StructuralAnalysis.h"

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace {

/// The blocks of `graph` that its entry reaches, the entry and exit aside.
std::size_t reached_blocks(ir::ControlFlowGraph &graph) {
  std::vector<char> seen(graph.next_id, 0);
  std::vector<ir::BlockHandle> stack{graph.entry_block()};
  seen[graph.entry_block()->id] = 1;
  std::size_t count = 0;
  while (!stack.empty()) {
    const ir::BlockHandle block = stack.back();
    stack.pop_back();
    if (block->id >= 2)
      ++count;
    for (const ir::BlockHandle &next : block->successors)
      if (!seen[next->id]) {
        seen[next->id] = 1;
        stack.push_back(next);
      }
  }
  return count;
}

/// The number of lines of `text` that begin with "\tCase".
std::size_t case_regions(const std::string &text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\tCase"); at != std::string::npos;
       at = text.find("\tCase", at + 1))
    if (at == 0 || text[at - 1] == '\n')
      ++count;
  return count;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: jump_table_census FILE...\n";
    return 2;
  }
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream file(argv[a], std::ios::binary);
    ElfReader reader(std::string(std::istreambuf_iterator<char>(file), {}));
    if (!file || !reader.open()) {
      std::cerr << "jump_table_census: cannot read '" << argv[a]
                << "': " << reader.error() << "\n";
      status = 1;
      continue;
    }
    std::size_t routines = 0, with_tables = 0, blocks = 0, reached_before = 0,
                reached_after = 0, cases = 0, stuck = 0;
    Routine routine;
    for (std::size_t i = 0; i < reader.routine_count(); ++i) {
      if (reader.is_alias(i))
        continue;
      ++routines;
      reader.read_routine(i, &routine);
      std::unique_ptr<ir::ControlFlowGraph> graph(build_routine_graph(routine));
      blocks += graph->next_id - 2;
      reached_after += reached_blocks(*graph);
      bool resolved = false;
      for (RoutineInstruction &instruction : routine.instructions)
        if (!instruction.table_targets.empty()) {
          resolved = true;
          instruction.table_targets.clear();
        }
      if (resolved) {
        ++with_tables;
        std::unique_ptr<ir::ControlFlowGraph> without(
            build_routine_graph(routine));
        reached_before += reached_blocks(*without);
      } else {
        reached_before += reached_blocks(*graph);
      }
      std::ostringstream reports;
      analysis::StructuralAnalysis structural(graph.get());
      structural.report_stream = &reports;
      if (!structural.run())
        ++stuck;
      cases += case_regions(reports.str());
    }
    const JumpTableCounts &c = reader.jump_table_counts();
    std::cout << argv[a] << "\n"
              << "  routines (aliases once)      " << routines << "\n"
              << "  indirect jumps               " << c.indirect_jumps << "\n"
              << "  resolved jump tables         " << c.resolved << " (in "
              << with_tables << " routines)\n"
              << "  not resolved: no form        " << c.no_form << "\n"
              << "                no bound check " << c.no_bound << "\n"
              << "                bad table      " << c.bad_table << "\n"
              << "                bad target     " << c.bad_target << "\n"
              << "                arm enters     " << c.entered_path << "\n"
              << "  blocks                       " << blocks << "\n"
              << "  reached from the entry       " << reached_after
              << " (without the tables " << reached_before << ")\n"
              << "  Case regions                 " << cases << "\n"
              << "  routines the analysis stuck  " << stuck << "\n";
  }
  return status;
}

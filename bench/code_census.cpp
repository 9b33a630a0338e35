// Counts, per routine of ELF files and archives, what its code view costs:
// the structurer's gotos, copied instructions and re-tests, and the gotos of
// the view built from the region tree, beside the routine's instructions
// and branching blocks. One tab-separated line per routine (aliases once):
//
//   NAME INSTRUCTIONS BRANCHING GOTOS COPIED RETESTS REGION_GOTOS PLAIN
//
// REGION_GOTOS is -1 when the analysis does not finish. Used by
// source_gotos.py.
//
//   code_census FILE...
#include "CodeBuilder.h"
#include "CodeStructurer.h"
#include "ElfReader.h"
#include "Routine.h"
#include "StructuralAnalysis.h"

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Jump-table blocks of one routine, without texts or values.
class TableFacts : public analysis::CodeFacts {
public:
  std::set<uint32_t> tables;
  std::string condition(uint32_t, uint32_t) const override {
    return std::string();
  }
  bool switch_facts(uint32_t block,
                    analysis::CodeSwitchFacts *) const override {
    return tables.count(block) != 0;
  }
};

std::size_t branching_blocks(const ir::ControlFlowGraph &graph) {
  std::size_t count = 0;
  for (auto block = graph.blocks_begin(); block != graph.blocks_end();
       ++block) {
    std::set<uint32_t> targets;
    for (auto successor : block->successors)
      targets.insert(successor->id);
    if (targets.size() > 1)
      ++count;
  }
  return count;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: code_census FILE...\n";
    return 2;
  }
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream file(argv[a], std::ios::binary);
    ElfReader reader(std::string(std::istreambuf_iterator<char>(file), {}));
    if (!file || !reader.open()) {
      std::cerr << "code_census: cannot read '" << argv[a]
                << "': " << reader.error() << "\n";
      status = 1;
      continue;
    }
    Routine routine;
    for (std::size_t i = 0; i < reader.routine_count(); ++i) {
      if (reader.is_alias(i))
        continue;
      reader.read_routine(i, &routine);
      if (routine.instructions.empty())
        continue;
      BlockSpanTable spans;
      std::unique_ptr<ir::ControlFlowGraph> graph(
          build_routine_graph(routine, &spans));
      TableFacts facts;
      for (const RoutineInstruction &instruction : routine.instructions)
        if (!instruction.table_targets.empty())
          for (uint32_t id = 0; id < spans.size(); ++id)
            if (spans[id].last_address == instruction.address_text)
              facts.tables.insert(id);
      std::vector<std::size_t> sizes;
      std::size_t instructions = 0;
      for (const BlockSpan &span : spans) {
        sizes.push_back(span.instruction_count);
        instructions += span.instruction_count;
      }
      analysis::CodeStructureFigures figures;
      analysis::CodeProgram program =
          analysis::structure_code(*graph, &facts, &sizes, &figures);
      long region_gotos = -1;
      {
        ir::ControlFlowGraph copy;
        copy = *graph;
        analysis::StructuralAnalysis sa(&copy);
        std::ostringstream reports;
        sa.report_stream = &reports;
        sa.reduce_cut_off_code = true;
        if (sa.run()) {
          analysis::CodeViewCounts counts;
          analysis::build_code_view(sa, &facts, &counts);
          region_gotos = static_cast<long>(counts.gotos);
        }
      }
      std::cout << routine.name << '\t' << instructions << '\t'
                << branching_blocks(*graph) << '\t' << figures.gotos << '\t'
                << figures.copied_instructions << '\t' << figures.retests
                << '\t' << region_gotos << '\t' << (figures.plain ? 1 : 0)
                << '\n';
    }
  }
  return status;
}

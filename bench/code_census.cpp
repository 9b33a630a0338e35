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
// A listing gives one line: FILE BLOCKS GOTOS COPIED PLAIN (the
// structurer alone, for timing it on generated shapes).
//
//   code_census [--show NAME] FILE...
#include "CodeBuilder.h"
#include "CodeStructurer.h"
#include "ElfReader.h"
#include "ListingReader.h"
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

using namespace structure;

namespace {

/// Jump-table blocks of one routine, without texts or values.
class TableFacts : public analysis::CodeFacts {
public:
  // Ids of the blocks that end in a table jump. main fills the set for each routine before
  // structuring, and the same object then serves both structure_code and build_code_view, so both
  // work from the same switches.
  std::set<uint32_t> tables;
  std::string condition(uint32_t, uint32_t) const override {
    return std::string();
  }
  // The facts argument is left unnamed and is never written to: a true result says that the block
  // is a switch and nothing about its case values.
  bool switch_facts(uint32_t block,
                    analysis::CodeSwitchFacts *) const override {
    return tables.count(block) != 0;
  }
};

// Renders a test tree by recursion. A leaf gives the block and the successor it asks about, with
// "*" in front when `runs` is set, as in "*B4->7". Not reads tests[0], so it must have a child.
std::string test_text(const analysis::CodeTest &test) {
  switch (test.kind) {
  case analysis::CodeTest::Leaf:
    return std::string(test.runs ? "*" : "") + "B" +
           std::to_string(test.block) + "->" + std::to_string(test.to);
  case analysis::CodeTest::Not:
    return "!(" + test_text(test.tests[0]) + ")";
  // And and Or share this case. The parentheses keep mixed nesting unambiguous: an Or of a leaf
  // and an And prints as "(B1->2 || (B3->4 && B5->6))".
  default: {
    std::string text = "(";
    for (std::size_t i = 0; i < test.tests.size(); ++i)
      text +=
          (i ? (test.kind == analysis::CodeTest::And ? " && " : " || ") : "") +
          test_text(test.tests[i]);
    return text + ")";
  }
  }
}

/// A plain dump of the program, for looking at one routine (recursive: the
/// structurer bounds the nesting).
void dump(const analysis::CodeBlockList &list, int depth) {
  std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  for (const analysis::CodeStatement &s : list) {
    // There is no default case, so a statement kind added later would print nothing here until it
    // gets its own case.
    switch (s.kind) {
    case analysis::CodeStatement::Block:
      std::cout << pad << "B" << s.block << (s.copy ? " (copy)" : "") << "\n";
      break;
    case analysis::CodeStatement::If:
      std::cout << pad << "if " << test_text(s.test) << " {\n";
      dump(s.then_body, depth + 1);
      if (!s.else_body.empty()) {
        std::cout << pad << "} else {\n";
        dump(s.else_body, depth + 1);
      }
      std::cout << pad << "}\n";
      break;
    case analysis::CodeStatement::While:
      std::cout << pad << "while " << test_text(s.test) << " {\n";
      dump(s.body, depth + 1);
      std::cout << pad << "}\n";
      break;
    case analysis::CodeStatement::DoWhile:
      std::cout << pad << "do {\n";
      dump(s.body, depth + 1);
      std::cout << pad << "} while " << test_text(s.test) << "\n";
      break;
    case analysis::CodeStatement::Loop:
      std::cout << pad << "loop {\n";
      dump(s.body, depth + 1);
      std::cout << pad << "}\n";
      break;
    case analysis::CodeStatement::Switch:
      std::cout << pad << "switch B" << s.block << " {\n";
      // Cases are labelled by their target block, as the facts carry no values. Labels sit one
      // space in from the switch and bodies two.
      for (const auto &c : s.cases) {
        std::cout << pad << " case ->" << c.to << ":\n";
        dump(c.body, depth + 1);
      }
      if (s.has_default) {
        std::cout << pad << " default ->" << s.default_case.to << ":\n";
        dump(s.default_case.body, depth + 1);
      }
      std::cout << pad << "}\n";
      break;
    case analysis::CodeStatement::Break:
      std::cout << pad << "break\n";
      break;
    case analysis::CodeStatement::Continue:
      std::cout << pad << "continue\n";
      break;
    case analysis::CodeStatement::Goto:
      std::cout << pad << "goto B" << s.block << "\n";
      break;
    case analysis::CodeStatement::Return:
      std::cout << pad << "return";
      if (s.has_block)
        std::cout << " B" << s.block;
      std::cout << "\n";
      break;
    }
  }
}

// Counts blocks with at least two different successors. The set merges parallel edges: successors
// 5 and 5 count as no branch, 5 and 7 as one branching block, and a switch to three targets still
// adds just one.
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
  // Becomes 1 when a file cannot be read and is never reset, so the remaining files are still
  // processed and the failure still shows in the exit status.
  int status = 0;
  std::string show; // --show NAME: dump that routine's graph and program
  int first = 1;
  // More than three arguments means that at least one file follows NAME.
  if (argc > 3 && std::string(argv[1]) == "--show") {
    show = argv[2];
    first = 3;
  }
  for (int a = first; a < argc; ++a) {
    std::ifstream file(argv[a], std::ios::binary);
    // Reading through the buffer iterators leaves the stream's state flags alone, so the later
    // tests of `file` tell whether it opened, not whether its end was reached.
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    // A file that did not open skips this branch and is reported by the `!file` test further down.
    if (file && !is_elf_input(bytes)) {
      // A listing: one routine, the instructions in its blocks.
      std::istringstream text(bytes);
      std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(text));
      if (graph == nullptr) {
        std::cerr << "code_census: cannot read '" << argv[a] << "'\n";
        status = 1;
        continue;
      }
      analysis::CodeStructureFigures figures;
      analysis::CodeProgram program =
          analysis::structure_code(*graph, nullptr, nullptr, &figures);
      // size() includes the entry and exit blocks, which bench_run subtracts from its own count.
      std::cout << argv[a] << '\t' << graph->size() << '\t' << figures.gotos
                << '\t' << figures.copied_instructions << '\t'
                << (figures.plain ? 1 : 0) << '\n';
      continue;
    }
    // The bytes are moved into the reader, so `bytes` must not be used past this point.
    ElfReader reader(std::move(bytes));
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
      // Finds the block that each table jump ends by comparing address texts. If the jump's
      // address equals spans[3].last_address, block 3 is recorded. This relies on spans being
      // indexed by block id.
      for (const RoutineInstruction &instruction : routine.instructions)
        if (!instruction.table_targets.empty())
          for (uint32_t id = 0; id < spans.size(); ++id)
            if (spans[id].last_address == instruction.address_text)
              facts.tables.insert(id);
      // Filled in span order, so sizes[id] is the instruction count of block id. Spans of 3, 1 and
      // 4 instructions give a total of 8.
      std::vector<std::size_t> sizes;
      std::size_t instructions = 0;
      for (const BlockSpan &span : spans) {
        sizes.push_back(span.instruction_count);
        instructions += span.instruction_count;
      }
      analysis::CodeStructureFigures figures;
      analysis::CodeProgram program =
          analysis::structure_code(*graph, &facts, &sizes, &figures);
      // With --show, the dump replaces the census lines. The loop goes on after a match, so a name
      // found in several files is dumped for each.
      if (!show.empty()) {
        if (routine.name != show)
          continue;
        for (auto block = graph->blocks_begin(); block != graph->blocks_end();
             ++block) {
          std::cout << "B" << block->id << " [" << sizes[block->id] << "] ->";
          for (auto successor : block->successors)
            std::cout << " " << successor->id;
          std::cout << "\n";
        }
        dump(program.statements, 0);
        continue;
      }
      // Stays -1 unless run() reports success, which keeps an unfinished analysis distinct from a
      // view with 0 gotos.
      long region_gotos = -1;
      {
        // The analysis gets a copy through a non-const pointer, because branching_blocks still
        // needs the graph as built. The copy is declared before `sa` so that it outlives it.
        ir::ControlFlowGraph copy;
        copy = *graph;
        analysis::StructuralAnalysis sa(&copy);
        // Collects the analysis reports and drops them, keeping them out of the census output.
        std::ostringstream reports;
        sa.report_stream = &reports;
        sa.reduce_cut_off_code = true;
        if (sa.run()) {
          // The view itself is discarded; its goto count is what the census needs.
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

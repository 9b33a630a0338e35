// Builds the code view of a routine straight from its control-flow graph.
//
// The structurer folds chains of test blocks into `&&`/`||` conditions,
// finds the loops (a chosen entry per strongly connected part, the other
// entries reached by `goto`), picks each loop's successor where most exits
// lead, and writes every part of the graph under the block that dominates
// it: loops as `while`, `do-while` or `loop` by where their test is, exits
// as `break`, `continue` and `return`, multi-way jumps as `switch` with the
// arms joined where most of them meet. A jump it cannot express otherwise
// becomes a copy of a small block or a `goto`. The result runs exactly the
// block sequences of the graph (see CodeView.h).
#pragma once

#include "CodeBuilder.h"
#include "CodeView.h"
#include "ControlFlowGraph.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace structure {

namespace analysis {

/// Figures about one structured program.
struct CodeStructureFigures {
  /// `goto` statements.
  std::size_t gotos = 0;
  /// Blocks run by copies, and their instructions.
  std::size_t copied_blocks = 0;
  std::size_t copied_instructions = 0;
  /// Test leaves naming a block that an earlier leaf already named.
  std::size_t retests = 0;
  /// The structured form failed its own placement check and a plain form
  /// (every branch a `goto`) was written instead.
  bool plain = false;
};

/// The code view of `graph`: deterministic, without recursion the graph
/// can make deep. `facts` (may be null) gives the condition texts and the
/// jump tables, as for `build_code_view`. `sizes` (may be null) gives the
/// instructions of each block by id, for graphs whose blocks do not hold
/// them; without it, each block's instruction list counts. Fills `figures`
/// when given.
CodeProgram structure_code(const ir::ControlFlowGraph &graph,
                           const CodeFacts *facts,
                           const std::vector<std::size_t> *sizes = nullptr,
                           CodeStructureFigures *figures = nullptr);

/// The figures of a program built for `graph` (gotos, copies, re-tests);
/// `sizes` as for `structure_code`.
CodeStructureFigures
code_figures(const ir::ControlFlowGraph &graph, const CodeProgram &program,
             const std::vector<std::size_t> *sizes = nullptr);

} // namespace analysis

} // namespace structure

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

#include "CodeView.h"
#include "ControlFlowGraph.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace analysis {

/// One arm of a multi-way jump as its jump table gives it.
struct CodeSwitchArm {
  /// The block the arm leads to.
  uint32_t to = 0;
  /// Its case values, ascending; empty when not known.
  std::vector<int64_t> values;
  /// The arm is the jump's default (its out-of-range target).
  bool is_default = false;
};

/// What the structurer learns from the caller beside the graph.
struct CodeStructureInput {
  /// The text of the condition under which `block` leaves for `to`; when
  /// empty, leaves get no text.
  std::function<std::string(uint32_t block, uint32_t to)> condition_text;
  /// The arms of a block ending in a multi-way jump; an empty list (or no
  /// function) gives one arm per successor without values.
  std::function<std::vector<CodeSwitchArm>(uint32_t block)> switch_arms;
};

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
/// can make deep. Fills `figures` when given.
CodeProgram structure_code(const ir::ControlFlowGraph &graph,
                           const CodeStructureInput &input,
                           CodeStructureFigures *figures = nullptr);

/// The figures of a program built for `graph` (gotos, copies, re-tests).
CodeStructureFigures code_figures(const ir::ControlFlowGraph &graph,
                                  const CodeProgram &program);

} // namespace analysis

// What the code view learns from a routine's instructions: the condition
// texts of its branches and the case values of its jump tables, by block.
//
// Blocks are matched to instructions through the span table (a block's
// first address and instruction count), so every input format that fills
// spans and has its instructions at hand can give them.
#pragma once

#include "CodeBuilder.h"
#include "Conditions.h"
#include "ControlFlowGraph.h"
#include "Routine.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace structure {

/// One call of a block, or the jump by which it leaves the routine for
/// another function.
struct BlockCall {
  const RoutineInstruction *instruction = nullptr;
  enum Kind { Direct, Indirect, Tail };
  Kind kind = Direct;
  /// The callee: a function's name (`free`), a place inside one
  /// (`foo+0x10`), or for an indirect call `*` and what it goes through
  /// (`*rax`, `*sqlite3Config+0x28`); empty when not known.
  std::string name;
  /// The callee's address, when the input gives it.
  bool has_address = false;
  uint64_t address = 0;
};

/// The parts of a test leaf: its condition, the conditional jump and the
/// flag setter (null when not found).
struct LeafFacts {
  BranchFacts branch;
  const RoutineInstruction *jump = nullptr;
  const RoutineInstruction *setter = nullptr;
};

class InstructionFacts : public analysis::CodeFacts {
public:
  /// `instructions` in address order; `spans` may be null (then no block
  /// has instructions). All three must outlive the facts.
  InstructionFacts(const ir::ControlFlowGraph &graph,
                   const BlockSpanTable *spans,
                   const std::vector<RoutineInstruction> &instructions);

  std::string condition(uint32_t block, uint32_t to) const override;
  bool switch_facts(uint32_t block,
                    analysis::CodeSwitchFacts *facts) const override;
  bool value_test(uint32_t block, analysis::CodeValueTest *test) const override;
  bool exit_facts(uint32_t block, analysis::CodeStatement::Exit *exit,
                  std::string *target) const override;
  bool leaves_only_for_exit(uint32_t block) const override;
  /// A fall past the last instruction into exit is a return (a listing's
  /// routine ends so); else it falls off the routine's end.
  bool fall_returns = false;

  /// The instructions of block `id`, in address order; none when the block
  /// was not matched to instructions.
  std::vector<const RoutineInstruction *> instructions_of(uint32_t id) const;
  /// The names block `id` calls, in order, each once (tail jumps aside);
  /// an unnamed indirect call shows as `*?`.
  std::vector<std::string> callees(uint32_t id) const;
  /// Every call of block `id` in address order, then the jump by which it
  /// leaves for another function, if it does.
  std::vector<BlockCall> calls(uint32_t id) const;
  /// The parts of the leaf on `block`'s branch to `to`.
  LeafFacts leaf_facts(uint32_t block, uint32_t to) const;
  /// The instructions of block `id`: a pointer to the first and their
  /// count (0 for a block without instructions).
  const RoutineInstruction *block_instructions(uint32_t id,
                                               std::size_t *size) const;
  /// Whether block `id` ends in an indirect jump whose targets are not
  /// known.
  bool ends_in_unresolved_jump(uint32_t id) const;

private:
  const std::vector<RoutineInstruction> &instructions;
  std::vector<ir::ConstBlockHandle> blocks;
  ir::ConstBlockHandle graph_end;
  /// Per block id: index of its first instruction and their count.
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::unordered_map<uint64_t, uint32_t> block_at_address;
  bool has_tables = false;
  bool has_block(uint32_t id) const {
    return id < count.size() && count[id] > 0;
  }
  std::vector<std::string_view> texts(uint32_t id) const;
  /// The only predecessor of block `id`, when it has exactly one.
  bool only_predecessor(uint32_t id, uint32_t *predecessor) const;
  /// Whether block `id`'s edge to `to` is its jump's, not its fall-through.
  bool is_taken(uint32_t id, uint32_t to) const;
  /// Whether block `id` has an edge to the routine's exit by its jump.
  bool jumps_out(uint32_t id) const;
};

} // namespace structure

// What the code view learns from a routine's instructions: the condition
// texts of its branches and the case values of its jump tables, by block.
//
// Blocks are matched to instructions through the span table (a block's
// first address and instruction count), so every input format that fills
// spans and has its instructions at hand can give them.
#pragma once

#include "CodeBuilder.h"
#include "ControlFlowGraph.h"
#include "Routine.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace structure {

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

  /// The instructions of block `id`, in address order; none when the block
  /// was not matched to instructions.
  std::vector<const RoutineInstruction *> instructions_of(uint32_t id) const;
  /// The names block `id` calls, in order, each once.
  std::vector<std::string> callees(uint32_t id) const;
  /// Whether block `id` ends in an indirect jump whose targets are not
  /// known.
  bool ends_in_unresolved_jump(uint32_t id) const;

private:
  const std::vector<RoutineInstruction> &instructions;
  std::vector<ir::ConstBlockHandle> blocks;
  /// Per block id: index of its first instruction and their count.
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::unordered_map<uint64_t, uint32_t> block_at_address;
  bool has_tables = false;
  bool has_block(uint32_t id) const {
    return id < count.size() && count[id] > 0;
  }
  std::vector<std::string_view> texts(uint32_t id) const;
};

} // namespace structure

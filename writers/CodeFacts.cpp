// Condition texts and jump-table facts for the code view, from the
// instructions of each block.
#include "CodeFacts.h"

#include "Conditions.h"
#include "ValueTests.h"

#include <algorithm>

namespace structure {

InstructionFacts::InstructionFacts(
    const ir::ControlFlowGraph &graph, const BlockSpanTable *spans,
    const std::vector<RoutineInstruction> &instructions)
    : instructions(instructions) {
  uint32_t size = 0;
  for (const ir::BasicBlock &block : graph.block_list)
    size = std::max(size, block.id + 1);
  blocks.assign(size, graph.block_list.end());
  for (auto b = graph.block_list.begin(); b != graph.block_list.end(); ++b)
    blocks[b->id] = b;
  first.assign(size, 0);
  count.assign(size, 0);
  if (spans == nullptr)
    return;
  // Blocks lie in address order, their instructions one after another:
  // one pass matches each block's first address.
  std::size_t next = 0;
  for (uint32_t id = 0; id < size && id < spans->size(); ++id) {
    const BlockSpan &span = (*spans)[id];
    if (span.instruction_count == 0)
      continue;
    std::size_t at = next;
    while (at < instructions.size() &&
           instructions[at].address_text != span.first_address)
      ++at;
    if (at == instructions.size()) {
      // Not in order after all: look from the start.
      at = 0;
      while (at < instructions.size() &&
             instructions[at].address_text != span.first_address)
        ++at;
    }
    if (at + span.instruction_count > instructions.size())
      continue;
    first[id] = at;
    count[id] = span.instruction_count;
    next = at + span.instruction_count;
  }
  for (const RoutineInstruction &instruction : instructions)
    if (!instruction.table_targets.empty())
      has_tables = true;
  if (has_tables)
    for (uint32_t id = 0; id < size; ++id)
      if (count[id] > 0)
        block_at_address.emplace(instructions[first[id]].address, id);
}

std::vector<std::string_view> InstructionFacts::texts(uint32_t id) const {
  std::vector<std::string_view> result;
  if (!has_block(id))
    return result;
  for (std::size_t i = first[id]; i < first[id] + count[id]; ++i)
    result.push_back(instructions[i].text);
  return result;
}

std::vector<const RoutineInstruction *>
InstructionFacts::instructions_of(uint32_t id) const {
  std::vector<const RoutineInstruction *> result;
  if (!has_block(id))
    return result;
  for (std::size_t i = first[id]; i < first[id] + count[id]; ++i)
    result.push_back(&instructions[i]);
  return result;
}

std::string InstructionFacts::condition(uint32_t block, uint32_t to) const {
  if (!has_block(block) || block >= blocks.size())
    return std::string();
  const ir::BasicBlock &b = *blocks[block];
  bool taken = false;
  for (ir::EdgeHandle edge : b.out_edges)
    if (edge->type != ir::Edge::FallThrough && edge->tail->id == to)
      taken = true;
  // The only predecessor, when the block has exactly one.
  const std::vector<std::string_view> own = texts(block);
  std::vector<std::string_view> before;
  bool one_predecessor = false;
  uint32_t predecessor = 0;
  for (ir::BlockHandle p : b.predecessors) {
    if (!one_predecessor) {
      one_predecessor = true;
      predecessor = p->id;
    } else if (p->id != predecessor) {
      one_predecessor = false;
      break;
    }
  }
  if (one_predecessor && has_block(predecessor))
    before = texts(predecessor);
  return branch_condition(own, before.empty() ? nullptr : &before, taken);
}

bool InstructionFacts::switch_facts(uint32_t block,
                                    analysis::CodeSwitchFacts *facts) const {
  if (!has_block(block))
    return false;
  const RoutineInstruction &jump =
      instructions[first[block] + count[block] - 1];
  if (jump.table_targets.empty())
    return false;
  facts->index = jump.table_index;
  auto block_of = [this](uint64_t address, uint32_t *id) {
    auto found = block_at_address.find(address);
    if (found == block_at_address.end())
      return false;
    *id = found->second;
    return true;
  };
  uint32_t id = 0;
  if (jump.has_table_default && block_of(jump.table_default, &id)) {
    facts->has_default = true;
    facts->default_to = id;
  }
  for (uint64_t target : jump.table_targets) {
    if (!block_of(target, &id)) {
      facts->positions.clear();
      break;
    }
    facts->positions.push_back(id);
  }
  if (jump.table_values_known)
    for (std::size_t p = 0; p < jump.table_targets.size(); ++p) {
      if (jump.has_table_default && jump.table_targets[p] == jump.table_default)
        continue;
      if (block_of(jump.table_targets[p], &id))
        facts->values.push_back(
            {id, static_cast<int64_t>(p) + jump.table_value_offset});
    }
  return true;
}

namespace {

/// The relation a condition code states of `cmp A, C`.
bool relation_of(const std::string &code,
                 analysis::CodeValueTest::Relation *relation) {
  using R = analysis::CodeValueTest;
  static const std::pair<const char *, R::Relation> kCodes[] = {
      {"e", R::Equal},        {"ne", R::NotEqual},  {"b", R::Below},
      {"be", R::BelowEqual},  {"a", R::Above},      {"ae", R::AboveEqual},
      {"l", R::Less},         {"le", R::LessEqual}, {"g", R::Greater},
      {"ge", R::GreaterEqual}};
  for (const auto &entry : kCodes)
    if (code == entry.first) {
      *relation = entry.second;
      return true;
    }
  return false;
}

} // namespace

bool InstructionFacts::value_test(uint32_t block,
                                  analysis::CodeValueTest *test) const {
  if (!has_block(block) || block >= blocks.size())
    return false;
  const ir::BasicBlock &b = *blocks[block];
  const std::vector<std::string_view> own = texts(block);
  *test = analysis::CodeValueTest();
  test->place_text = &place_text;
  if (b.successors.size() == 1 && own.size() == 1) {
    const ParsedInstruction jump = parse_instruction(own.back());
    if (jump.mnemonic == "jmp" && !is_indirect_jump_text(own.back())) {
      test->passes_through = true;
      return true;
    }
    return false;
  }
  uint32_t target = 0;
  bool has_target = false;
  for (ir::EdgeHandle edge : b.out_edges)
    if (edge->type != ir::Edge::FallThrough) {
      target = edge->tail->id;
      has_target = true;
    }
  if (!has_target || b.successors.size() != 2)
    return false;
  std::vector<std::string_view> before;
  if (b.predecessors.size() == 1 && has_block(b.predecessors.front()->id))
    before = texts(b.predecessors.front()->id);
  BlockValueTest found;
  if (!block_value_test(own, before.empty() ? nullptr : &before, &found) ||
      !relation_of(found.code, &test->relation))
    return false;
  test->name = found.compared.name;
  test->local = found.compared.local;
  test->add = found.compared.add;
  test->width = found.width;
  test->constant = found.constant;
  test->to = target;
  test->flags_from_predecessor = found.flags_from_predecessor;
  test->only_test = found.only_test;
  for (const auto &[place, value] : found.written)
    test->written.push_back({place, value.name, value.local, value.add});
  return true;
}

std::vector<std::string> InstructionFacts::callees(uint32_t id) const {
  std::vector<std::string> names;
  if (!has_block(id))
    return names;
  for (std::size_t i = first[id]; i < first[id] + count[id]; ++i) {
    const std::string &name = instructions[i].callee;
    if (!name.empty() &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

bool InstructionFacts::ends_in_unresolved_jump(uint32_t id) const {
  if (!has_block(id))
    return false;
  const RoutineInstruction &last = instructions[first[id] + count[id] - 1];
  return last.kind == RoutineInstruction::Jump && !last.has_target &&
         last.table_targets.empty() && is_indirect_jump_text(last.text);
}

} // namespace structure

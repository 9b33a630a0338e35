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
  graph_end = graph.block_list.end();
  blocks.assign(size, graph_end);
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

bool InstructionFacts::is_taken(uint32_t id, uint32_t to) const {
  for (ir::EdgeHandle edge : blocks[id]->out_edges)
    if (edge->type != ir::Edge::FallThrough && edge->tail->id == to)
      return true;
  return false;
}

bool InstructionFacts::jumps_out(uint32_t id) const {
  return id < blocks.size() && is_taken(id, 1);
}

bool InstructionFacts::only_predecessor(uint32_t id,
                                        uint32_t *predecessor) const {
  bool one = false;
  for (ir::BlockHandle p : blocks[id]->predecessors) {
    if (!one) {
      one = true;
      *predecessor = p->id;
    } else if (p->id != *predecessor) {
      return false;
    }
  }
  return one;
}

LeafFacts InstructionFacts::leaf_facts(uint32_t block, uint32_t to) const {
  LeafFacts leaf;
  if (!has_block(block) || block >= blocks.size())
    return leaf;
  const std::vector<std::string_view> own = texts(block);
  std::vector<std::string_view> before;
  uint32_t predecessor = 0;
  if (only_predecessor(block, &predecessor) && has_block(predecessor))
    before = texts(predecessor);
  leaf.branch = branch_facts(own, before.empty() ? nullptr : &before,
                             is_taken(block, to));
  leaf.jump = &instructions[first[block] + count[block] - 1];
  if (leaf.branch.has_setter)
    leaf.setter =
        &instructions[first[leaf.branch.in_predecessor ? predecessor : block] +
                      leaf.branch.setter];
  return leaf;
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
  return leaf_facts(block, to).branch.text;
}

const RoutineInstruction *
InstructionFacts::block_instructions(uint32_t id, std::size_t *size) const {
  if (!has_block(id)) {
    *size = 0;
    return nullptr;
  }
  *size = count[id];
  return &instructions[first[id]];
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

/// The name in the annotation of a direct jump or call (`jmp 1a40 <free>`),
/// or empty.
std::string annotated_name(const std::string &text) {
  const std::size_t open = text.rfind(" <");
  if (open == std::string::npos || text.back() != '>')
    return std::string();
  return text.substr(open + 2, text.size() - open - 3);
}

/// What an indirect call or jump goes through, `*` first (`*rax`,
/// `*QWORD PTR [rax+0x8]`, `*%rax`).
std::string through_text(const std::string &text) {
  // A memory operand relative to the instruction pointer carries the place
  // it reads as a comment: `call QWORD PTR [rip+0x2fe2] # 3fe0 <free@GLIBC>`.
  const std::string place = annotated_name(text);
  if (!place.empty() && text.find('#') != std::string::npos)
    return "*" + place;
  const std::string operand = jump_operand_text(text);
  if (operand.empty())
    return "*?";
  return operand[0] == '*' ? operand : "*" + operand;
}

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

std::vector<BlockCall> InstructionFacts::calls(uint32_t id) const {
  std::vector<BlockCall> result;
  if (!has_block(id))
    return result;
  for (std::size_t i = first[id]; i < first[id] + count[id]; ++i) {
    const RoutineInstruction &instruction = instructions[i];
    const bool last = i + 1 == first[id] + count[id];
    BlockCall call;
    call.instruction = &instruction;
    if (instruction.kind == RoutineInstruction::Jump ||
        instruction.kind == RoutineInstruction::ConditionalJump) {
      // A jump that leaves for another function: a tail call.
      if (!last || !instruction.table_targets.empty() || !jumps_out(id))
        continue;
      call.kind = BlockCall::Tail;
      if (!instruction.shown_callee.empty())
        call.name = instruction.shown_callee;
      else if (!instruction.tail_callee.empty())
        call.name = instruction.tail_callee;
      else if (is_indirect_jump_text(instruction.text))
        call.name = through_text(instruction.text);
      else
        call.name = annotated_name(instruction.text);
    } else if (is_call_text(instruction.text)) {
      const bool indirect = is_indirect_call_text(instruction.text);
      call.kind = indirect ? BlockCall::Indirect : BlockCall::Direct;
      if (!instruction.shown_callee.empty())
        call.name = instruction.shown_callee;
      else if (!instruction.callee.empty())
        call.name = instruction.callee;
      else if (indirect)
        call.name = through_text(instruction.text);
      else
        call.name = annotated_name(instruction.text);
    } else {
      continue;
    }
    call.has_address = instruction.has_callee_address;
    call.address = instruction.callee_address;
    result.push_back(std::move(call));
  }
  return result;
}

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
  for (const BlockCall &call : calls(id)) {
    if (call.kind == BlockCall::Tail || call.name.empty())
      continue;
    if (std::find(names.begin(), names.end(), call.name) == names.end())
      names.push_back(call.name);
  }
  return names;
}

bool InstructionFacts::leaves_only_for_exit(uint32_t id) const {
  if (id >= blocks.size() || blocks[id] == graph_end)
    return false;
  const ir::BasicBlock &b = *blocks[id];
  bool any = false;
  for (ir::BlockHandle successor : b.successors) {
    if (successor->id != 1)
      return false;
    any = true;
  }
  return any;
}

bool InstructionFacts::exit_facts(uint32_t id,
                                  analysis::CodeStatement::Exit *exit,
                                  std::string *target) const {
  using Statement = analysis::CodeStatement;
  if (!has_block(id) || id >= blocks.size())
    return false;
  const RoutineInstruction &last = instructions[first[id] + count[id] - 1];
  target->clear();
  const bool jump = last.kind == RoutineInstruction::Jump ||
                    last.kind == RoutineInstruction::ConditionalJump;
  if (jump && jumps_out(id)) {
    for (const BlockCall &call : calls(id))
      if (call.kind == BlockCall::Tail)
        *target = call.name;
    if (last.kind == RoutineInstruction::Jump &&
        is_indirect_jump_text(last.text) && last.table_targets.empty() &&
        last.shown_callee.empty()) {
      *exit = Statement::ComputedJump;
      const std::string operand = jump_operand_text(last.text);
      *target = operand.empty() || operand[0] == '*' ? operand : "*" + operand;
      return true;
    }
    const bool into = target->find("+0x") != std::string::npos ||
                      target->find("-0x") != std::string::npos ||
                      target->find(".cold") != std::string::npos;
    *exit = into ? Statement::JumpInto : Statement::TailCall;
    return true;
  }
  if (last.kind == RoutineInstruction::Exit) {
    ParsedInstruction parsed = parse_instruction(last.text);
    const std::string &m = parsed.mnemonic;
    if (m.rfind("ret", 0) == 0 || m.rfind("iret", 0) == 0 ||
        m.rfind("sysret", 0) == 0) {
      *exit = Statement::Returns;
      return true;
    }
    if (is_call_text(last.text)) {
      *exit = Statement::NoReturnCall;
      const std::vector<BlockCall> all = calls(id);
      if (!all.empty())
        *target = all.back().name;
      return true;
    }
    *exit = Statement::Trap;
    *target = m;
    return true;
  }
  // The block's last instruction lets control run on into exit.
  if (!leaves_only_for_exit(id) || jump)
    return false;
  if (fall_returns) {
    *exit = Statement::Returns;
    return true;
  }
  if (is_call_text(last.text)) {
    *exit = Statement::NoReturnCall;
    const std::vector<BlockCall> all = calls(id);
    if (!all.empty())
      *target = all.back().name;
    return true;
  }
  *exit = Statement::FallsOff;
  return true;
}

bool InstructionFacts::ends_in_unresolved_jump(uint32_t id) const {
  if (!has_block(id))
    return false;
  const RoutineInstruction &last = instructions[first[id] + count[id] - 1];
  return last.kind == RoutineInstruction::Jump && !last.has_target &&
         last.table_targets.empty() && is_indirect_jump_text(last.text);
}

} // namespace structure

// Matches an indirect jump against the jump-table forms by looking back
// along its path, and checks that every register the form relies on keeps
// its value along the path; a base register loaded off the path must reach
// the jump only with the table's address.
#include "TableForms.h"

namespace elf {

/// `[I*8 + T]` in 64-bit code, `[I*4 + T]` in 32-bit code: no base, no
/// segment, an index.
bool TableForms::is_table_operand(const Operand &operand) const {
  const unsigned pointer = object.code64 ? 8 : 4;
  return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.size == pointer &&
         operand.mem.base == ZYDIS_REGISTER_NONE &&
         operand.mem.segment == ZYDIS_REGISTER_NONE &&
         operand.mem.index != ZYDIS_REGISTER_NONE &&
         operand.mem.scale == static_cast<int>(pointer);
}

/// The table's place that the absolute operand of `f` names.
Place TableForms::absolute_place(const Facts &f, const Operand &operand) const {
  Place place;
  if (entries.relocated_place(f.address, f.size, false, &place))
    return place;
  const uint64_t value = static_cast<uint64_t>(operand.mem.disp);
  return {0, object.code64 ? value : value & 0xffffffffu};
}

/// The table's place that `lea B, [rip + T]` names.
Place TableForms::lea_place(const Facts &lea) const {
  Place place;
  if (entries.relocated_place(lea.address, lea.size, true, &place))
    return place;
  return {0,
          lea.address + lea.size + static_cast<uint64_t>(lea.op[1].mem.disp)};
}

/// `lea B, [rip + T]`.
bool TableForms::is_table_lea(const Facts &lea, unsigned char base) const {
  return lea.id == ZYDIS_MNEMONIC_LEA && lea.op_count == 2 &&
         lea.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER && lea.op[0].size == 8 &&
         back.family(lea.op[0].reg) == base &&
         lea.op[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
         lea.op[1].mem.base == ZYDIS_REGISTER_RIP &&
         lea.op[1].mem.index == ZYDIS_REGISTER_NONE;
}

Outcome TableForms::match(size_t jump, Table *table) {
  const Facts &jmp = back.facts(jump);
  if (!jmp.decoded || jmp.op_count != 1)
    return NoForm;
  table->jump = jump;
  const std::vector<Step> path = back.path_from(jump);
  const unsigned pointer = object.code64 ? 8 : 4;

  // jmp [I*8 + T]: the table's entries are the targets.
  if (is_table_operand(jmp.op[0])) {
    table->entry_size = pointer;
    table->base = absolute_place(jmp, jmp.op[0]);
    return bound.find(path, 0, back.family(jmp.op[0].mem.index), table);
  }
  if (jmp.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      jmp.op[0].size != pointer)
    return NoForm;
  const unsigned char target = back.family(jmp.op[0].reg);
  if (target == 0 || target == kInstructionPointer)
    return NoForm;
  const size_t at = back.first_writer(path, 0, target);
  if (at == path.size())
    return NoForm;
  const Facts writer = back.facts(path[at].index);

  // mov X, [I*8 + T] ... jmp X
  if (writer.id == ZYDIS_MNEMONIC_MOV && writer.op_count == 2 &&
      writer.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      back.family(writer.op[0].reg) == target &&
      is_table_operand(writer.op[1])) {
    table->entry_size = pointer;
    table->base = absolute_place(writer, writer.op[1]);
    return bound.find(path, at + 1, back.family(writer.op[1].mem.index), table);
  }
  // add X, B ... jmp X
  if (object.code64 && writer.id == ZYDIS_MNEMONIC_ADD &&
      writer.op_count == 2 &&
      writer.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      writer.op[0].size == 8 && back.family(writer.op[0].reg) == target &&
      writer.op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      writer.op[1].size == 8)
    return match_relative(path, at, target, table);
  return NoForm;
}

/// The position-independent form from its `add X, B` at `path[add]` on:
/// `movsxd X, dword ptr [B + I*4]` before it, `lea B, [rip + T]` before
/// that, B unchanged in between.
Outcome TableForms::match_relative(const std::vector<Step> &path, size_t add,
                                   unsigned char target, Table *table) {
  const unsigned char base = back.family(back.facts(path[add].index).op[1].reg);
  if (base == 0 || base == target || base == kInstructionPointer)
    return NoForm;
  const size_t load = back.first_writer(path, add + 1, target);
  if (load == path.size())
    return NoForm;
  const Facts movsxd = back.facts(path[load].index);
  if (movsxd.id != ZYDIS_MNEMONIC_MOVSXD || movsxd.op_count != 2 ||
      movsxd.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      movsxd.op[0].size != 8 || back.family(movsxd.op[0].reg) != target ||
      movsxd.op[1].type != ZYDIS_OPERAND_TYPE_MEMORY)
    return NoForm;
  const MemoryOperand &element = movsxd.op[1].mem;
  if (back.family(element.base) != base ||
      element.index == ZYDIS_REGISTER_NONE || element.scale != 4 ||
      element.disp != 0 || element.segment != ZYDIS_REGISTER_NONE)
    return NoForm;
  // B keeps the table's address from the lea through the add: the lea is
  // on the path before the movsxd, or, when nothing on the path writes B,
  // every value of B that can reach the jump comes from a lea of the same
  // table (a base the compiler loaded out of a loop).
  const size_t define = back.first_writer(path, add + 1, base);
  size_t lea_index = kNoIndex;
  if (define < path.size()) {
    if (define < load)
      return NoForm;
    lea_index = path[define].index;
    if (!is_table_lea(back.facts(lea_index), base))
      return NoForm;
  } else {
    const std::vector<size_t> writers =
        back.reaching_writers(base, table->jump);
    Place first;
    for (size_t writer : writers) {
      if (writer == kNoIndex || !is_table_lea(back.facts(writer), base))
        return NoForm;
      const Place place = lea_place(back.facts(writer));
      if (lea_index == kNoIndex)
        first = place;
      else if (place.section != first.section || place.address != first.address)
        return NoForm;
      lea_index = writer;
    }
    if (lea_index == kNoIndex)
      return NoForm;
  }
  table->relative = true;
  table->entry_size = 4;
  table->base = lea_place(back.facts(lea_index));
  return bound.find(path, load + 1, back.family(element.index), table);
}

} // namespace elf

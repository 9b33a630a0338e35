// Matches an indirect jump against the jump-table forms by looking back
// along its path, and checks that every register the form relies on keeps
// its value along the path; a base register loaded off the path must reach
// the jump only with the table's address.
#include "TableForms.h"

namespace structure {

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
  // shl A, 2; add A, T; mov X, [A] ... jmp X
  if (writer.id == ZYDIS_MNEMONIC_MOV && writer.op_count == 2 &&
      writer.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      back.family(writer.op[0].reg) == target &&
      writer.op[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
      writer.op[1].size == pointer)
    return match_computed(path, at, writer.op[1].mem, table);
  // add X, G ... jmp X, G the global offset table
  if (!object.code64 && writer.id == ZYDIS_MNEMONIC_ADD &&
      writer.op_count == 2 &&
      writer.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      writer.op[0].size == 4 && back.family(writer.op[0].reg) == target &&
      (writer.op[1].type == ZYDIS_OPERAND_TYPE_REGISTER ||
       writer.op[1].type == ZYDIS_OPERAND_TYPE_MEMORY) &&
      writer.op[1].size == 4)
    return match_got(path, at, target, table);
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

/// The absolute form with the entry's address computed before the load, as
/// unoptimised code does: `shl A, 2` (3 in 64-bit code), `add A, T`, then
/// `mov X, [A]` at `path[load]`.
Outcome TableForms::match_computed(const std::vector<Step> &path, size_t load,
                                   const MemoryOperand &element, Table *table) {
  const unsigned char address = back.family(element.base);
  if (address == 0 || address == kInstructionPointer ||
      element.index != ZYDIS_REGISTER_NONE || element.disp != 0 ||
      element.segment != ZYDIS_REGISTER_NONE)
    return NoForm;
  const size_t add = back.first_writer(path, load + 1, address);
  if (add == path.size())
    return NoForm;
  const Facts adder = back.facts(path[add].index);
  if (adder.id != ZYDIS_MNEMONIC_ADD || adder.op_count != 2 ||
      adder.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(adder.op[0].reg) != address ||
      adder.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
    return NoForm;
  const size_t shift = back.first_writer(path, add + 1, address);
  if (shift == path.size())
    return NoForm;
  const Facts shl = back.facts(path[shift].index);
  const unsigned pointer = object.code64 ? 8 : 4;
  if (shl.id != ZYDIS_MNEMONIC_SHL || shl.op_count != 2 ||
      shl.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(shl.op[0].reg) != address || shl.op[0].size < 4 ||
      shl.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
      shl.op[1].imm != (object.code64 ? 3 : 2))
    return NoForm;
  Operand immediate;
  immediate.mem.disp = adder.op[1].imm;
  table->entry_size = pointer;
  table->base = absolute_place(adder, immediate);
  return bound.find(path, shift + 1, address, table);
}

/// Whether register family `reg` holds a table's address at `path[from]`
/// (looking back from there): its writer on the path is `lea R, [rip + T]`,
/// or, when nothing on the path writes it, every value of it that can reach
/// the jump comes from a lea of the same table (a base the compiler loaded
/// out of a loop). Sets `*place` to the table's.
bool TableForms::table_address(const std::vector<Step> &path, size_t from,
                               unsigned char reg, size_t jump, Place *place) {
  const size_t define = back.first_writer(path, from, reg);
  if (define < path.size()) {
    const Facts &lea = back.facts(path[define].index);
    if (!is_table_lea(lea, reg))
      return false;
    *place = lea_place(lea);
    return true;
  }
  const std::vector<size_t> writers = back.reaching_writers(reg, jump);
  bool found = false;
  for (size_t writer : writers) {
    if (writer == kNoIndex || !is_table_lea(back.facts(writer), reg))
      return false;
    const Place here = lea_place(back.facts(writer));
    if (found &&
        (here.section != place->section || here.address != place->address))
      return false;
    *place = here;
    found = true;
  }
  return found;
}

/// Whether register family `reg` holds an index times 4 at `path[from]`:
/// its writer on the path is `lea R, [J*4]` or `shl R, 2`. Sets `*index` to
/// J's family and `*index_from` to the path position from which J's bound
/// is to be looked for.
bool TableForms::scaled_index(const std::vector<Step> &path, size_t from,
                              unsigned char reg, unsigned char *index,
                              size_t *index_from) {
  const size_t define = back.first_writer(path, from, reg);
  if (define == path.size())
    return false;
  const Facts &f = back.facts(path[define].index);
  if (f.op_count != 2 || f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(f.op[0].reg) != reg || f.op[0].size < 4)
    return false;
  if (f.id == ZYDIS_MNEMONIC_LEA) {
    const MemoryOperand &m = f.op[1].mem;
    if (m.base != ZYDIS_REGISTER_NONE || m.index == ZYDIS_REGISTER_NONE ||
        m.scale != 4 || m.disp != 0)
      return false;
    *index = back.family(m.index);
  } else if (f.id == ZYDIS_MNEMONIC_SHL &&
             f.op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && f.op[1].imm == 2) {
    *index = reg;
  } else {
    return false;
  }
  *index_from = define + 1;
  return true;
}

/// The element a table load reads, `[B + I*4]` or `[B + S]` with S the index
/// times 4 (either register may be B), B holding the table's address; the
/// displacement must be 0. Sets the table's place, the index family and
/// where its bound is to be looked for.
bool TableForms::relative_element(const std::vector<Step> &path, size_t load,
                                  const MemoryOperand &element, size_t jump,
                                  Place *place, unsigned char *index,
                                  size_t *index_from) {
  if (element.disp != 0 || element.segment != ZYDIS_REGISTER_NONE ||
      element.index == ZYDIS_REGISTER_NONE)
    return false;
  const unsigned char base = back.family(element.base);
  const unsigned char second = back.family(element.index);
  if (base == 0 || base == kInstructionPointer || second == 0)
    return false;
  if (element.scale == 4) {
    *index = second;
    *index_from = load + 1;
    return table_address(path, load + 1, base, jump, place);
  }
  if (element.scale != 1 || base == second)
    return false;
  if (table_address(path, load + 1, base, jump, place))
    return scaled_index(path, load + 1, second, index, index_from);
  return table_address(path, load + 1, second, jump, place) &&
         scaled_index(path, load + 1, base, index, index_from);
}

/// The position-independent form from its `add X, B` at `path[add]` on: the
/// table's 32-bit entry sign-extended into X before it (`movsxd X, dword ptr
/// [ELEMENT]`, or `mov eax, dword ptr [ELEMENT]` and `cdqe`), B and the
/// element's base holding the address of one table.
Outcome TableForms::match_relative(const std::vector<Step> &path, size_t add,
                                   unsigned char target, Table *table) {
  const unsigned char base = back.family(back.facts(path[add].index).op[1].reg);
  if (base == 0 || base == target || base == kInstructionPointer)
    return NoForm;
  size_t load = back.first_writer(path, add + 1, target);
  if (load == path.size())
    return NoForm;
  Facts entry = back.facts(path[load].index);
  if (entry.id == ZYDIS_MNEMONIC_CDQE && target == 1) {
    // mov eax, dword ptr [ELEMENT]; cdqe
    load = back.first_writer(path, load + 1, target);
    if (load == path.size())
      return NoForm;
    entry = back.facts(path[load].index);
    if (entry.id != ZYDIS_MNEMONIC_MOV || entry.op_count != 2 ||
        entry.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        entry.op[0].size != 4 || back.family(entry.op[0].reg) != target ||
        entry.op[1].type != ZYDIS_OPERAND_TYPE_MEMORY || entry.op[1].size != 4)
      return NoForm;
  } else if (entry.id != ZYDIS_MNEMONIC_MOVSXD || entry.op_count != 2 ||
             entry.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
             entry.op[0].size != 8 || back.family(entry.op[0].reg) != target ||
             entry.op[1].type != ZYDIS_OPERAND_TYPE_MEMORY) {
    return NoForm;
  }
  Place added, element;
  unsigned char index = 0;
  size_t index_from = 0;
  if (!table_address(path, add + 1, base, table->jump, &added) ||
      !relative_element(path, load, entry.op[1].mem, table->jump, &element,
                        &index, &index_from) ||
      added.section != element.section || added.address != element.address)
    return NoForm;
  table->relative = true;
  table->entry_size = 4;
  table->base = added;
  return bound.find(path, index_from, index, table);
}

/// Whether instruction `add` (an index of the routine) sets register family
/// `reg` to the address of the global offset table: `add R, C` right after
/// `call THUNK` (a thunk that loads R with its return address) or after
/// `call NEXT; pop R`. Sets `*got` to that address (`symbolic` in an object
/// file, where the relocation of C names the table).
bool TableForms::got_setup(size_t add, unsigned char reg, Got *got) {
  if (add < 1)
    return false;
  const Facts &f = back.facts(add);
  if (!f.decoded || f.id != ZYDIS_MNEMONIC_ADD || f.op_count != 2 ||
      f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER || f.op[0].size != 4 ||
      back.family(f.op[0].reg) != reg ||
      f.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
      back.block_start(add) == add)
    return false;
  // The value R had before the add: the return address of a call.
  uint64_t returned = 0;
  const Facts &before = back.facts(add - 1);
  if (before.id == ZYDIS_MNEMONIC_POP && before.op_count == 1 &&
      before.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
      back.family(before.op[0].reg) == reg && add >= 2 &&
      back.block_start(add - 1) != add - 1) {
    const Facts &call = back.facts(add - 2);
    if (call.id != ZYDIS_MNEMONIC_CALL || call.op_count != 1 ||
        call.op[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
        static_cast<uint64_t>(call.op[0].imm) != before.address ||
        entries.has_relocation(call.address, call.size))
      return false;
    returned = before.address;
  } else if (before.id == ZYDIS_MNEMONIC_CALL && before.op_count == 1 &&
             before.op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    Place thunk;
    if (!entries.call_target(before.address, before.size,
                             static_cast<uint64_t>(before.op[0].imm), &thunk) ||
        !entries.is_pc_thunk(thunk, reg))
      return false;
    returned = f.address;
  } else {
    return false;
  }
  return entries.got_address(f.address, f.size, returned,
                             static_cast<uint64_t>(f.op[1].imm), got);
}

/// For the load `mov R, dword ptr [M]` at `path[load]`: the path position
/// of the store `mov dword ptr [M], S` before it that the load reads back,
/// nothing in between able to change M (a `mov` to other bytes off the same
/// base cannot); the path's size when there is none.
size_t TableForms::spilled_at(const std::vector<Step> &path, size_t load) {
  const Operand slot = back.facts(path[load].index).op[1];
  const unsigned char base = back.family(slot.mem.base);
  const unsigned char index = back.family(slot.mem.index);
  if (base == 0 || base == kInstructionPointer)
    return path.size();
  for (size_t p = load + 1; p < path.size(); ++p) {
    const Facts &f = back.facts(path[p].index);
    if (!f.decoded || writes(f, base) || writes(f, index))
      return path.size();
    const bool moves = f.id == ZYDIS_MNEMONIC_MOV && f.op_count == 2;
    if (moves && f.op[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
        f.op[0].size == slot.size && same_memory(f.op[0], slot))
      return f.op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                     f.op[1].size == slot.size
                 ? p
                 : path.size();
    if (f.writes_memory && !(moves && disjoint(f.op[0], slot)))
      return path.size();
  }
  return path.size();
}

/// Whether register family `reg` holds the address of the global offset
/// table at `path[from]`: its writer on the path (through register copies
/// and stack slots it was stored in and loaded back from, on the path), or
/// every writer whose value can reach the jump, is a `got_setup`.
bool TableForms::holds_got(const std::vector<Step> &path, size_t from,
                           unsigned char reg, size_t jump, Got *got) {
  size_t define = back.first_writer(path, from, reg);
  // mov R, S copies the table's address held in S; the copies followed are
  // bounded by the path, each going further back on it.
  while (define < path.size()) {
    const Facts &f = back.facts(path[define].index);
    if (f.id != ZYDIS_MNEMONIC_MOV || f.op_count != 2 ||
        f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER || f.op[0].size != 4 ||
        f.op[1].size != 4)
      return got_setup(path[define].index, reg, got);
    size_t copied = define;
    if (f.op[1].type == ZYDIS_OPERAND_TYPE_MEMORY) {
      copied = spilled_at(path, define);
      if (copied == path.size())
        return false;
    } else if (f.op[1].type != ZYDIS_OPERAND_TYPE_REGISTER) {
      return false;
    }
    const Facts &copy = back.facts(path[copied].index);
    reg = back.family(copy.op[1].reg);
    if (reg == 0)
      return false;
    define = back.first_writer(path, copied + 1, reg);
  }
  bool found = false;
  for (size_t writer : back.reaching_writers(reg, jump)) {
    Got here;
    if (writer == kNoIndex || !got_setup(writer, reg, &here) ||
        (found && !(here == *got)))
      return false;
    *got = here;
    found = true;
  }
  return found;
}

/// 32-bit position-independent code through the global offset table G,
/// from the instruction that adds G at `path[add]` on: `mov X, dword ptr
/// [G + I*4 + D]` (or `[G + S + D]`, S the index times 4) and `add X, G`,
/// or `add X, dword ptr [G + I*4 + D]` with X holding G; or the sum taken
/// the other way round, `mov X, dword ptr [...]` and `add G, X`; entry k
/// sends control to G plus the 32-bit value at G + D + 4k.
Outcome TableForms::match_got(const std::vector<Step> &path, size_t add,
                              unsigned char target, Table *table) {
  const Facts adder = back.facts(path[add].index);
  Got got;
  size_t load = add;
  Operand element;
  if (adder.op[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
    // add X, G with X the loaded entry, or add G, X the other way round.
    const unsigned char other = back.family(adder.op[1].reg);
    if (other == target)
      return NoForm;
    unsigned char loaded = target;
    if (!holds_got(path, add + 1, other, table->jump, &got)) {
      if (!holds_got(path, add + 1, target, table->jump, &got))
        return NoForm;
      loaded = other;
    }
    load = back.first_writer(path, add + 1, loaded);
    if (load == path.size())
      return NoForm;
    const Facts &mov = back.facts(path[load].index);
    if (mov.id != ZYDIS_MNEMONIC_MOV || mov.op_count != 2 ||
        mov.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER || mov.op[0].size != 4 ||
        back.family(mov.op[0].reg) != loaded)
      return NoForm;
    element = mov.op[1];
  } else {
    if (!holds_got(path, add + 1, target, table->jump, &got))
      return NoForm;
    element = adder.op[1];
  }
  if (element.type != ZYDIS_OPERAND_TYPE_MEMORY || element.size != 4 ||
      element.mem.segment != ZYDIS_REGISTER_NONE ||
      element.mem.index == ZYDIS_REGISTER_NONE)
    return NoForm;
  const MemoryOperand &m = element.mem;
  const unsigned char base = back.family(m.base);
  const unsigned char second = back.family(m.index);
  unsigned char index = 0;
  size_t index_from = load + 1;
  Got element_got;
  if (m.scale == 4 &&
      holds_got(path, load + 1, base, table->jump, &element_got)) {
    index = second;
  } else if (m.scale == 1 && base != second &&
             holds_got(path, load + 1, base, table->jump, &element_got)) {
    if (!scaled_index(path, load + 1, second, &index, &index_from))
      return NoForm;
  } else if (m.scale == 1 && base != second &&
             holds_got(path, load + 1, second, table->jump, &element_got)) {
    if (!scaled_index(path, load + 1, base, &index, &index_from))
      return NoForm;
  } else {
    return NoForm;
  }
  if (!(element_got == got))
    return NoForm;
  const Facts &loader = back.facts(path[load].index);
  if (!entries.got_relative_place(loader.address, loader.size, got,
                                  static_cast<uint64_t>(m.disp), &table->base))
    return NoForm;
  table->got_relative = true;
  table->got = got;
  table->entry_size = 4;
  return bound.find(path, index_from, index, table);
}

} // namespace elf

} // namespace structure

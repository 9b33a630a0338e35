// Finds the bound check of a jump table's index by looking back along the
// path from where the form uses the index, and reads from the check and the
// instruction that set the compared value what the table says of the
// switch.
#include "IndexBound.h"

#include <algorithm>

namespace structure {

namespace elf {
namespace {

/// Instructions that neither read nor change the flags nor store to
/// memory, which may stand between a bound check's `cmp` and its `ja`.
bool keeps_flags(ZydisMnemonic id) {
  return id == ZYDIS_MNEMONIC_MOV || id == ZYDIS_MNEMONIC_MOVZX ||
         id == ZYDIS_MNEMONIC_MOVSX || id == ZYDIS_MNEMONIC_MOVSXD ||
         id == ZYDIS_MNEMONIC_LEA || id == ZYDIS_MNEMONIC_NOP;
}

/// The constant of a `cmp`, unsigned at the width of what it compares (the
/// conditional jumps of a bound check compare without sign).
uint64_t compared_constant(const Facts &check) {
  const uint64_t value = static_cast<uint64_t>(check.op[1].imm);
  const unsigned bits = 8 * check.op[0].size;
  return bits == 0 || bits >= 64 ? value : value & ((uint64_t(1) << bits) - 1);
}

} // namespace

bool same_memory(const Operand &a, const Operand &b) {
  return a.mem.segment == b.mem.segment && a.mem.base == b.mem.base &&
         a.mem.index == b.mem.index && a.mem.scale == b.mem.scale &&
         a.mem.disp == b.mem.disp;
}

std::string operand_text(const std::string &instruction, unsigned n) {
  size_t at = instruction.find(' ');
  if (at == std::string::npos)
    return std::string();
  unsigned depth = 0;
  unsigned current = 0;
  std::string text;
  for (size_t i = at + 1; i < instruction.size(); ++i) {
    const char c = instruction[i];
    if (c == '[')
      ++depth;
    else if (c == ']' && depth > 0)
      --depth;
    if (c == ',' && depth == 0) {
      if (current++ == n)
        break;
      continue;
    }
    if (current == n && !(text.empty() && c == ' '))
      text.push_back(c);
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return current >= n ? text : std::string();
}

std::string register_name(unsigned char family, unsigned size) {
  static const char *const kLegacy[] = {"a", "b", "c", "d"};
  static const char *const kPointer[] = {"si", "di", "bp", "sp"};
  if (family >= 1 && family <= 4) {
    const std::string letter = kLegacy[family - 1];
    switch (size) {
    case 1:
      return letter + "l";
    case 2:
      return letter + "x";
    case 4:
      return "e" + letter + "x";
    default:
      return "r" + letter + "x";
    }
  }
  if (family >= 5 && family <= 8) {
    const std::string name = kPointer[family - 5];
    switch (size) {
    case 1:
      return name + "l";
    case 2:
      return name;
    case 4:
      return "e" + name;
    default:
      return "r" + name;
    }
  }
  if (family >= 9 && family <= 16) {
    const std::string name = "r" + std::to_string(family - 1);
    switch (size) {
    case 1:
      return name + "b";
    case 2:
      return name + "w";
    case 4:
      return name + "d";
    default:
      return name;
    }
  }
  return std::string();
}

/// Going back, a `mov` between registers of 32 or 64 bits hands the index
/// on to its source, a `movzx` to its source with the source's width (a
/// check of fewer bits than have been copied bounds nothing), and a `movzx`
/// or 32-bit `mov` from memory to that memory operand, which the check may
/// compare when nothing in between can change it.
Outcome IndexBound::find(const std::vector<Step> &path, size_t from,
                         unsigned char index, Table *table) {
  widened_at = kNoIndex;
  const Outcome outcome = find_check(path, from, index, table);
  if (outcome != NoBound || widened_at == kNoIndex)
    return outcome;
  // No check: a byte or word index is bounded by its width. The entries
  // are then read while they lead into the routine.
  table->entries = widened_entries;
  table->width_bound = true;
  table->guarded.clear();
  table->guarded.push_back(table->jump);
  for (size_t q = 0; q < widened_at; ++q)
    table->guarded.push_back(path[q].index);
  table->index = widened_text;
  table->values_known = true;
  table->value_offset = 0;
  table->has_default = false;
  return Resolved;
}

/// The bound check of the index (see `find`); notes on the way the first
/// zero extension of a byte or word into the index.
Outcome IndexBound::find_check(const std::vector<Step> &path, size_t from,
                               unsigned char index, Table *table) {
  Tracked tracked;
  tracked.index = index;
  for (size_t p = from; p < path.size(); ++p) {
    if (!tracked.in_memory &&
        (tracked.index == 0 || tracked.index == kInstructionPointer))
      return NoBound;
    const Facts &f = back.facts(path[p].index);
    if (!f.decoded)
      return NoBound;
    if (path[p].crossed && path[p].fall_through &&
        (f.id == ZYDIS_MNEMONIC_JNBE || f.id == ZYDIS_MNEMONIC_JNB)) {
      size_t guard_end = bound_check(path, p, tracked);
      if (guard_end == kNoIndex && tracked.in_memory)
        guard_end = stored_check(path, p, tracked);
      if (guard_end != kNoIndex) {
        const Facts &check = back.facts(path[check_position].index);
        const uint64_t n = compared_constant(check);
        table->entries = f.id == ZYDIS_MNEMONIC_JNBE ? n + 1 : n;
        table->guarded.push_back(table->jump);
        for (size_t q = 0; q <= guard_end; ++q)
          table->guarded.push_back(path[q].index);
        const RoutineInstruction &jump = code[path[p].index];
        table->has_default = jump.has_target;
        table->default_target = jump.target;
        describe_check(path, check_position, table);
        return Resolved;
      }
    }
    if (changes(f, tracked))
      return NoBound;
    if (tracked.in_memory || !writes(f, tracked.index))
      continue;
    if (f.op_count != 2 || f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        back.family(f.op[0].reg) != tracked.index || f.op[0].size < 4)
      return NoBound;
    const Operand &source = f.op[1];
    // and I, M: the index is at most M.
    if (f.id == ZYDIS_MNEMONIC_AND &&
        source.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && source.imm >= 0 &&
        static_cast<uint64_t>(source.imm) < kMaxTableEntries) {
      table->entries = static_cast<uint64_t>(source.imm) + 1;
      table->guarded.push_back(table->jump);
      for (size_t q = 0; q < p; ++q)
        table->guarded.push_back(path[q].index);
      table->index = operand_text(code[path[p].index].text, 0);
      return Resolved;
    }
    if (f.id == ZYDIS_MNEMONIC_MOVZX && source.size <= 2 &&
        widened_at == kNoIndex &&
        !(source.type == ZYDIS_OPERAND_TYPE_REGISTER &&
          is_high_byte(source.reg))) {
      widened_at = p;
      widened_entries = std::min<uint64_t>(uint64_t(1) << (8 * source.size),
                                           kMaxTableEntries);
      widened_text = operand_text(code[path[p].index].text, 1);
    }
    if (source.type == ZYDIS_OPERAND_TYPE_REGISTER &&
        f.id == ZYDIS_MNEMONIC_MOV && source.size == f.op[0].size) {
      tracked.index = back.family(source.reg);
    } else if (source.type == ZYDIS_OPERAND_TYPE_REGISTER &&
               f.id == ZYDIS_MNEMONIC_MOVZX && !is_high_byte(source.reg)) {
      tracked.index = back.family(source.reg);
      tracked.width = source.size;
    } else if (source.type == ZYDIS_OPERAND_TYPE_MEMORY && zero_extends(f) &&
               back.family(source.mem.base) != kInstructionPointer) {
      tracked.in_memory = true;
      tracked.memory = source;
    } else {
      return NoBound;
    }
  }
  return tracked.in_memory ? NoBound : join_bound(path, tracked, table);
}

/// At the start of the path, a block that several blocks lead to: a bound
/// when every edge into it comes out of a bound check of the index, the
/// fall-through of `cmp I, N` and `ja` (`jae`), or the jump of `cmp I, N`
/// and `jbe` (`jb`). The table then has as many entries as the largest
/// bound allows; it has a default when every check leaves for the same one.
Outcome IndexBound::join_bound(const std::vector<Step> &path,
                               const Tracked &tracked, Table *table) {
  const size_t first = path.empty() ? table->jump : path.back().index;
  if (first != back.block_start(first))
    return NoBound;
  const ir::BlockHandle join = back.block_of(first);
  if (join->in_edges.size() < 2)
    return NoBound;
  uint64_t entries = 0;
  std::vector<size_t> guarded;
  bool defaults_agree = true;
  bool has_default = false;
  uint64_t default_target = 0;
  std::string index;
  for (const ir::EdgeHandle &edge : join->in_edges) {
    if (edge->head->id < 2)
      return NoBound;
    const size_t last = back.last_of_block(edge->head->id);
    const Facts &jump = back.facts(last);
    const bool falls = edge->type == ir::Edge::FallThrough;
    uint64_t add = 0;
    if (falls && jump.id == ZYDIS_MNEMONIC_JNBE)
      add = 1;
    else if (!falls && jump.id == ZYDIS_MNEMONIC_JBE)
      add = 1;
    else if (!(falls && jump.id == ZYDIS_MNEMONIC_JNB) &&
             !(!falls && jump.id == ZYDIS_MNEMONIC_JB))
      return NoBound;
    // The cmp before the jump in its block, only moves that keep the
    // index in between.
    size_t c = last;
    while (c > back.block_start(last) && keeps_flags(back.facts(c - 1).id) &&
           !writes(back.facts(c - 1), tracked.index))
      --c;
    if (c == back.block_start(last))
      return NoBound;
    const Facts &check = back.facts(c - 1);
    if (!check.decoded || check.id != ZYDIS_MNEMONIC_CMP ||
        check.op_count != 2 ||
        check.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
        check.op[0].size < tracked.width || is_high_byte(check.op[0].reg) ||
        back.family(check.op[0].reg) != tracked.index ||
        check.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
      return NoBound;
    entries = std::max(entries, compared_constant(check) + add);
    for (size_t q = c; q <= last; ++q)
      guarded.push_back(q);
    // Out of range: the jump of ja/jae, the fall-through of jbe/jb.
    bool leaves = false;
    uint64_t out = 0;
    if (falls) {
      leaves = code[last].has_target;
      out = code[last].target;
    } else if (last + 1 < code.size()) {
      leaves = true;
      out = code[last + 1].address;
    }
    if (!leaves || (has_default && out != default_target))
      defaults_agree = false;
    has_default = true;
    default_target = out;
    if (index.empty())
      index = operand_text(code[c - 1].text, 0);
  }
  table->entries = entries;
  table->guarded.push_back(table->jump);
  for (const Step &step : path)
    table->guarded.push_back(step.index);
  table->guarded.insert(table->guarded.end(), guarded.begin(), guarded.end());
  table->index = index;
  // Each check compares the index itself as the join receives it: the
  // case values are the positions.
  table->values_known = true;
  table->value_offset = 0;
  table->has_default = has_default && defaults_agree;
  table->default_target = table->has_default ? default_target : 0;
  return Resolved;
}

/// A load of memory that zero-extends: `movzx` of a byte or word, or a
/// 32-bit `mov`; or that copies the whole register, a 64-bit `mov`.
bool IndexBound::zero_extends(const Facts &f) const {
  return (f.id == ZYDIS_MNEMONIC_MOVZX && f.op[1].size < 4) ||
         (f.id == ZYDIS_MNEMONIC_MOV && f.op[0].size == f.op[1].size &&
          (f.op[0].size == 4 || f.op[0].size == 8));
}

/// Whether `f` changes the memory operand the index was loaded from: any
/// store may, but a `mov` to memory at other bytes off the same base.
bool IndexBound::changes(const Facts &f, const Tracked &tracked) const {
  if (!tracked.in_memory)
    return false;
  if (writes(f, back.family(tracked.memory.mem.base)) ||
      writes(f, back.family(tracked.memory.mem.index)))
    return true;
  return f.writes_memory && !(f.id == ZYDIS_MNEMONIC_MOV && f.op_count == 2 &&
                              disjoint(f.op[0], tracked.memory));
}

/// Whether two memory operands name bytes that cannot overlap: the same
/// base register, no index, and displacement ranges apart.
bool disjoint(const Operand &a, const Operand &b) {
  if (a.type != ZYDIS_OPERAND_TYPE_MEMORY ||
      b.type != ZYDIS_OPERAND_TYPE_MEMORY || a.mem.base != b.mem.base ||
      a.mem.base == ZYDIS_REGISTER_NONE || a.mem.index != ZYDIS_REGISTER_NONE ||
      b.mem.index != ZYDIS_REGISTER_NONE || a.mem.segment != b.mem.segment ||
      a.size == 0 || b.size == 0)
    return false;
  return a.mem.disp + a.size <= b.mem.disp || b.mem.disp + b.size <= a.mem.disp;
}

/// The path position of the instruction that set the flags the jump at
/// `path[p]` reads: the nearest one before the jump, in its block, that may
/// change them; kNoIndex when the block has none.
size_t IndexBound::flag_setter(const std::vector<Step> &path, size_t p) {
  size_t c = p + 1;
  while (c < path.size() && !path[c].crossed &&
         keeps_flags(back.facts(path[c].index).id))
    ++c;
  return c >= path.size() || path[c].crossed ? kNoIndex : c;
}

/// Whether the `ja`/`jae` at `path[p]` is the bound check of the index that
/// `tracked` describes: a `cmp` of it (or of a register it was copied from
/// before the check) with a constant, earlier in the jump's block, with only
/// instructions that keep the flags and the compared value in between.
/// Returns the last path position the check guards, or kNoIndex; sets
/// `check_position` to the `cmp`.
size_t IndexBound::bound_check(const std::vector<Step> &path, size_t p,
                               const Tracked &tracked) {
  const size_t c = flag_setter(path, p);
  if (c == kNoIndex)
    return kNoIndex;
  const Facts &check = back.facts(path[c].index);
  if (!check.decoded || check.id != ZYDIS_MNEMONIC_CMP || check.op_count != 2 ||
      check.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
    return kNoIndex;
  check_position = c;
  const Operand &left = check.op[0];
  if (tracked.in_memory) {
    for (size_t q = p + 1; q < c; ++q)
      if (changes(back.facts(path[q].index), tracked))
        return kNoIndex;
    return left.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                   left.size == tracked.memory.size &&
                   same_memory(left, tracked.memory)
               ? p
               : kNoIndex;
  }
  if (left.type != ZYDIS_OPERAND_TYPE_REGISTER || is_high_byte(left.reg))
    return kNoIndex;
  const unsigned char compared = back.family(left.reg);
  for (size_t q = p + 1; q < c; ++q) {
    const Facts &between = back.facts(path[q].index);
    if (writes(between, compared) || writes(between, tracked.index))
      return kNoIndex;
  }
  if (compared == tracked.index && left.size >= tracked.width)
    return p;
  // A narrower check bounds a register whose upper bits the compiler
  // cleared before it, or a register copied from the compared one.
  return copied_before(path, c, tracked.index, tracked.width, left);
}

/// Whether the `ja`/`jae` at `path[p]` bounds an index loaded from memory
/// by checking the register whose value was stored there: `cmp R, N` (or
/// `sub R, N`, which sets the flags alike) before the jump in its block,
/// and before the check `mov [M], S`, S being R or a copy of R by a `mov` of
/// S's width or a 32-bit `mov` (which clears the upper half), the check
/// seeing every bit stored (R stored whole after a 32-bit write of it counts
/// as 32 bits); nothing may change the memory from the store to
/// the load, nor R or S between the copy, the store and the check. Returns
/// the last path position the check guards (up to the copy or store), or
/// kNoIndex; sets `check_position` to the check.
size_t IndexBound::stored_check(const std::vector<Step> &path, size_t p,
                                const Tracked &tracked) {
  const size_t c = flag_setter(path, p);
  if (c == kNoIndex)
    return kNoIndex;
  const Facts &check = back.facts(path[c].index);
  if (!check.decoded ||
      (check.id != ZYDIS_MNEMONIC_CMP && check.id != ZYDIS_MNEMONIC_SUB) ||
      check.op_count != 2 || check.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      is_high_byte(check.op[0].reg) ||
      check.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
    return kNoIndex;
  const unsigned char compared = back.family(check.op[0].reg);
  const unsigned width = check.op[0].size;
  if (compared == 0 || compared == kInstructionPointer)
    return kNoIndex;
  check_position = c;
  for (size_t q = p + 1; q < c; ++q) {
    const Facts &between = back.facts(path[q].index);
    if (changes(between, tracked) || writes(between, compared))
      return kNoIndex;
  }
  // The store, with nothing in between that could change the memory.
  size_t store = c + 1;
  for (; store < path.size(); ++store) {
    const Facts &f = back.facts(path[store].index);
    if (!f.decoded)
      return kNoIndex;
    if (f.id == ZYDIS_MNEMONIC_MOV && f.op_count == 2 &&
        f.op[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
        f.op[0].size == tracked.memory.size &&
        same_memory(f.op[0], tracked.memory) &&
        f.op[1].type == ZYDIS_OPERAND_TYPE_REGISTER)
      break;
    if (changes(f, tracked))
      return kNoIndex;
  }
  if (store >= path.size())
    return kNoIndex;
  const Operand &stored = back.facts(path[store].index).op[1];
  const unsigned char source = back.family(stored.reg);
  if (source == 0 || is_high_byte(stored.reg))
    return kNoIndex;
  const size_t compared_writer = back.first_writer(path, c + 1, compared);
  if (source == compared) {
    if (compared_writer <= store)
      return kNoIndex;
    if (stored.size <= width)
      return store - 1;
    // The 64-bit register stored after a 32-bit write of it, which clears
    // the upper half the check does not see.
    if (compared_writer == path.size() || stored.size != 8 || width != 4)
      return kNoIndex;
    const Facts &set = back.facts(path[compared_writer].index);
    return set.op_count >= 1 && set.op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                   back.family(set.op[0].reg) == compared && set.op[0].size == 4
               ? store - 1
               : kNoIndex;
  }
  const size_t copy = back.first_writer(path, store + 1, source);
  if (copy == path.size())
    return kNoIndex;
  const Facts &mov = back.facts(path[copy].index);
  if (mov.id != ZYDIS_MNEMONIC_MOV || mov.op_count != 2 ||
      mov.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      mov.op[1].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(mov.op[1].reg) != compared || is_high_byte(mov.op[1].reg) ||
      !(mov.op[0].size == 4 || mov.op[0].size >= stored.size) ||
      mov.op[1].size > width || compared_writer <= copy)
    return kNoIndex;
  return copy - 1;
}

/// Whether the check at `path[check]` of register operand `compared`
/// bounds the index, register family `index` after the check, copied to at
/// least `width` bytes: the index was set before the check, and not changed
/// up to it, either by a zero-extending `movzx` of the compared register's
/// low bits or of memory (the check then sees every bit the index has), or
/// by a copy of the compared register that the check sees whole. Returns the
/// last path position the check then guards (the one after the copy), or
/// kNoIndex.
size_t IndexBound::copied_before(const std::vector<Step> &path, size_t check,
                                 unsigned char index, unsigned width,
                                 const Operand &compared) {
  const unsigned char source = back.family(compared.reg);
  if (source == 0 || source == kInstructionPointer)
    return kNoIndex;
  const size_t copy = back.first_writer(path, check + 1, index);
  if (copy == path.size())
    return kNoIndex;
  const Facts &f = back.facts(path[copy].index);
  if (f.op_count != 2 || f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(f.op[0].reg) != index || f.op[0].size < 4)
    return kNoIndex;
  const Operand &from = f.op[1];
  if (source == index) {
    // movzx I, mem or movzx I, the compared register's low bits.
    const bool widened =
        f.id == ZYDIS_MNEMONIC_MOVZX && from.size <= compared.size &&
        (from.type == ZYDIS_OPERAND_TYPE_MEMORY ||
         (from.type == ZYDIS_OPERAND_TYPE_REGISTER &&
          back.family(from.reg) == index && !is_high_byte(from.reg)));
    return widened ? copy - 1 : kNoIndex;
  }
  if (from.type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(from.reg) != source || is_high_byte(from.reg) ||
      back.first_writer(path, check + 1, source) <= copy)
    return kNoIndex;
  const unsigned copied = from.size;
  const bool copies = (f.id == ZYDIS_MNEMONIC_MOV && copied == f.op[0].size) ||
                      (f.id == ZYDIS_MNEMONIC_MOVZX && copied < 4);
  if (!copies || copied < width || compared.size < copied)
    return kNoIndex;
  return copy - 1;
}

/// Fills what the `cmp` at `path[check]` says of the switch: the value it
/// compares, and the case values when the path shows what that value
/// received before the check.
void IndexBound::describe_check(const std::vector<Step> &path, size_t check,
                                Table *table) {
  const Facts &cmp = back.facts(path[check].index);
  table->index = operand_text(code[path[check].index].text, 0);
  std::string source;
  int64_t offset = 0;
  if (!value_offset(path, check, cmp.op[0], &offset, &source))
    return;
  table->values_known = true;
  table->value_offset = offset;
  if (!source.empty())
    table->index = source;
}

/// The case values of a check of register or memory `compared`: the
/// positions are its values at the check (offset 0), unless the path
/// before the check shows a constant taken off it at its whole width
/// (`sub`, `add`, `dec`, `inc`, or a `lea` of another register, which
/// `*source` then names): the labels are then the value before, and
/// `*offset` that constant. False for an operand that is neither.
bool IndexBound::value_offset(const std::vector<Step> &path, size_t check,
                              const Operand &compared, int64_t *offset,
                              std::string *source) {
  *offset = 0;
  // The index was loaded from the compared memory unchanged: the cases are
  // the values that memory holds at the check.
  if (compared.type == ZYDIS_OPERAND_TYPE_MEMORY)
    return true;
  if (compared.type != ZYDIS_OPERAND_TYPE_REGISTER)
    return false;
  // The positions are the compared register's values at the check; only a
  // constant taken off it before, at its whole width, moves the labels to
  // the value before.
  const unsigned char family = back.family(compared.reg);
  const size_t at = back.first_writer(path, check + 1, family);
  if (at == path.size())
    return true;
  const Facts &f = back.facts(path[at].index);
  if (!f.decoded || f.op_count < 1 ||
      f.op[0].type != ZYDIS_OPERAND_TYPE_REGISTER ||
      back.family(f.op[0].reg) != family || f.op[0].size < compared.size)
    return true;
  if ((f.id == ZYDIS_MNEMONIC_SUB || f.id == ZYDIS_MNEMONIC_ADD) &&
      f.op_count == 2) {
    if (f.op[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
      return true;
    *offset = f.id == ZYDIS_MNEMONIC_SUB ? f.op[1].imm : -f.op[1].imm;
    return true;
  }
  if (f.id == ZYDIS_MNEMONIC_DEC || f.id == ZYDIS_MNEMONIC_INC) {
    *offset = f.id == ZYDIS_MNEMONIC_DEC ? 1 : -1;
    return true;
  }
  if (f.id == ZYDIS_MNEMONIC_LEA && f.op_count == 2) {
    const MemoryOperand &m = f.op[1].mem;
    const unsigned char base = back.family(m.base);
    if (m.index == ZYDIS_REGISTER_NONE && m.segment == ZYDIS_REGISTER_NONE &&
        base != 0 && base != kInstructionPointer) {
      *offset = -m.disp;
      *source = register_name(base, compared.size);
    }
  }
  return true;
}

} // namespace elf

} // namespace structure

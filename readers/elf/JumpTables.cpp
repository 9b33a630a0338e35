// Resolves the jump tables of a decoded routine.
//
// An indirect `jmp` is matched against the forms compilers emit for a
// `switch`, looking back from the jump along a path: within its block, then
// into the block before it whenever a block has exactly one predecessor (in
// the graph of the routine without any table resolved). The forms:
//
//   position-independent   lea B, [rip + T] ... movsxd X, dword ptr [B + I*4]
//                          ... add X, B ... jmp X
//                          entry k: T + the signed 32-bit value at T + 4k
//   absolute               jmp qword ptr [I*8 + T] (dword ptr [I*4 + T] in
//                          32-bit code), or mov X, that operand ... jmp X
//                          entry k: the pointer at T + 8k (4k)
//
// The number of entries comes from the bound check before the index is used:
// `cmp I, N` followed by `ja` (N + 1 entries) or `jae` (N entries) whose
// fall-through the path takes, on the index register, on a register or
// memory operand the index was copied or loaded from, or an `and I, M`
// (M + 1 entries); where the path meets a block with several predecessors,
// every edge into it must come out of such a check (`jbe` and `jb` count by
// their jump). Every register the form relies on must keep its value along
// the path; a base register loaded off the path must reach the jump only
// with the table's address. Entries are read from the section bytes, or in
// an object file from the relocations that apply to them. A table is given
// up when its targets are not instruction addresses of the routine (or,
// outside it, instruction boundaries of the code they lie in), or when a
// case arm would enter the path between the bound check and the jump, which
// the bound then no longer guards.
#include "Decoder.h"
#include "ElfObject.h"

#include <map>
#include <memory>
#include <set>

namespace elf {
namespace {

/// What the resolver needs of one decoded instruction.
struct Operand {
  x86_op_type type = X86_OP_INVALID;
  unsigned reg = X86_REG_INVALID;
  int64_t imm = 0;
  x86_op_mem mem{};
  uint8_t size = 0;
};

struct Facts {
  bool decoded = false;
  unsigned id = X86_INS_INVALID;
  uint64_t address = 0;
  unsigned size = 0;
  uint8_t op_count = 0;
  Operand op[2];
  /// Bit f set when the instruction writes a register of family f.
  uint32_t written = 0;
  /// The instruction may store to memory (an operand it writes, a push or
  /// a call).
  bool writes_memory = false;
};

/// One step of the look-back: an instruction, and whether the walk reached
/// it by leaving the start of a block for the block's one predecessor (it is
/// then that predecessor's last instruction) along its fall-through edge.
struct Step {
  size_t index = 0;
  bool crossed = false;
  bool fall_through = false;
};

/// A place in the file: a section and an address in it.
struct Place {
  size_t section = 0;
  uint64_t address = 0;
};

enum Outcome { Resolved, NoForm, NoBound, BadTable, BadTarget };

struct Table {
  size_t jump = 0;
  Place base;
  uint64_t entries = 0;
  unsigned entry_size = 4;
  /// Entries are offsets from the base (position-independent form).
  bool relative = false;
  /// Indices of the instructions between the bound check and the jump, the
  /// jump included: no case arm may enter them.
  std::vector<size_t> guarded;
  /// The targets in table order, as `RoutineInstruction::table_targets`.
  std::vector<uint64_t> targets;
  /// The instruction indices the targets enter in the routine.
  std::vector<size_t> entered;
};

uint64_t read_little_endian(const unsigned char *bytes, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = size; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

int64_t sign_extend_32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

class Resolver {
public:
  Resolver(const ObjectFile &object, const RoutineEntry &entry,
           Decoder &decoder, Routine *routine)
      : object(object), entry(entry), section(object.sections[entry.section]),
        decoder(decoder), routine(*routine), code(routine->instructions) {}

  void run(JumpTableCounts *counts);

private:
  void lay_out_blocks();
  std::vector<Step> look_back(size_t jump) const;
  const Facts &facts(size_t index);
  unsigned char family(unsigned reg) const { return decoder.family(reg); }
  /// The register families a call may change: those the System V x86-64
  /// or i386 calling convention does not have the callee save.
  uint32_t caller_saved() const {
    static const unsigned char k64[] = {1, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    static const unsigned char k32[] = {1, 3, 4, 8};
    uint32_t mask = 0;
    if (object.code64)
      for (unsigned char f : k64)
        mask |= uint32_t(1) << f;
    else
      for (unsigned char f : k32)
        mask |= uint32_t(1) << f;
    return mask;
  }
  size_t copied_before(const std::vector<Step> &path, size_t check,
                       unsigned char index, unsigned width,
                       const Operand &compared);
  bool same_memory(const Operand &a, const Operand &b) const;
  bool writes(const Facts &f, unsigned char family_wanted) const {
    return family_wanted != 0 && (f.written >> family_wanted & 1) != 0;
  }
  size_t first_writer(const std::vector<Step> &path, size_t from,
                      unsigned char family_wanted);

  Outcome match(size_t jump, Table *table);
  Outcome match_relative(const std::vector<Step> &path, size_t add,
                         unsigned char target, Table *table);
  bool is_table_operand(const Operand &operand) const;
  bool is_table_lea(const Facts &lea, unsigned char base) const;
  std::vector<size_t> reaching_writers(unsigned char base, size_t jump);
  bool lea_place(const Facts &lea, Place *place);
  uint64_t displacement(const Operand &operand) const {
    const uint64_t value = static_cast<uint64_t>(operand.mem.disp);
    return object.code64 ? value : value & 0xffffffffu;
  }
  /// What holds the index while the look-back goes on: a register family
  /// with at least `width` bytes copied, or a memory operand it was loaded
  /// from.
  struct Tracked {
    unsigned char index = 0;
    unsigned width = 4;
    bool in_memory = false;
    Operand memory;
  };
  Outcome find_bound(const std::vector<Step> &path, size_t from,
                     unsigned char index, Table *table);
  size_t bound_check(const std::vector<Step> &path, size_t p,
                     const Tracked &tracked);
  Outcome join_bound(const std::vector<Step> &path, const Tracked &tracked,
                     Table *table);
  bool zero_extends(const Facts &f) const;
  bool changes(const Facts &f, const Tracked &tracked) const;
  bool relocated_base(const Facts &f, bool pc_relative, Place *base);
  Outcome read_targets(Table *table);
  bool read_entry(const Table &table, uint64_t k, Place *target);
  bool data_holds(const Place &place, uint64_t size, size_t *section_index);
  bool on_instruction_boundary(const Place &place);

  const ObjectFile &object;
  const RoutineEntry &entry;
  const Section &section;
  Decoder &decoder;
  Routine &routine;
  std::vector<RoutineInstruction> &code;

  std::vector<uint64_t> addresses;
  /// Per instruction, the first instruction of its block; per block start,
  /// the last instruction of its one predecessor block (or kNoIndex) and
  /// whether that one falls through to it.
  std::vector<size_t> block_start;
  /// The graph of the routine before any table is resolved, its blocks by
  /// id, per instruction its block's id, per block id its first and last
  /// instruction.
  std::unique_ptr<ir::ControlFlowGraph> graph;
  std::vector<ir::BlockHandle> blocks;
  std::vector<size_t> block_of;
  std::vector<size_t> first_of_id;
  std::vector<size_t> last_of_id;
  std::vector<size_t> single_predecessor;
  std::vector<char> predecessor_falls_through;
  std::map<size_t, Facts> decoded;
  /// Per register family, the last instruction of each block that writes
  /// it (kNoIndex for none), by block id; filled when first needed.
  std::map<unsigned char, std::vector<size_t>> last_writers;
  /// The path position of the `cmp` that `bound_check` found last.
  size_t check_position = 0;
  /// Instruction boundaries of code outside the routine, per section and
  /// chunk start.
  std::map<std::pair<size_t, uint64_t>, std::vector<uint64_t>> boundaries;
};

constexpr size_t kNoIndex = static_cast<size_t>(-1);
constexpr unsigned char kStackPointer = 8;

/// `ah`, `bh`, `ch`, `dh`: bits 8 to 15 of their register, not its low bits.
bool is_high_byte(unsigned reg) {
  return reg == X86_REG_AH || reg == X86_REG_BH || reg == X86_REG_CH ||
         reg == X86_REG_DH;
}

const Facts &Resolver::facts(size_t index) {
  auto found = decoded.find(index);
  if (found != decoded.end())
    return found->second;
  Facts &f = decoded[index];
  const uint64_t address = code[index].address;
  const uint64_t offset = address - section.address;
  if (!decoder.decode_detailed(section.bytes + offset, section.size - offset,
                               address))
    return f;
  const cs_insn &insn = decoder.detail();
  const cs_x86 &x86 = decoder.x86();
  f.decoded = true;
  f.id = insn.id;
  f.address = address;
  f.size = insn.size;
  f.op_count = x86.op_count;
  for (unsigned i = 0; i < 2 && i < x86.op_count; ++i) {
    const cs_x86_op &op = x86.operands[i];
    f.op[i].type = op.type;
    f.op[i].size = op.size;
    if (op.type == X86_OP_REG)
      f.op[i].reg = op.reg;
    else if (op.type == X86_OP_IMM)
      f.op[i].imm = op.imm;
    else if (op.type == X86_OP_MEM)
      f.op[i].mem = op.mem;
  }
  for (unsigned i = 0; i < x86.op_count; ++i)
    if (x86.operands[i].type == X86_OP_MEM && insn.id != X86_INS_LEA &&
        (x86.operands[i].access & CS_AC_WRITE) != 0)
      f.writes_memory = true;
  // A call changes the registers that the calling convention does not have
  // the callee save.
  if (insn.id == X86_INS_CALL) {
    f.written = caller_saved();
    f.writes_memory = true;
    return f;
  }
  cs_regs read, written;
  uint8_t read_count = 0, written_count = 0;
  if (decoder.registers_accessed(read, &read_count, written, &written_count)) {
    for (uint8_t i = 0; i < written_count; ++i)
      f.written |= uint32_t(1) << family(written[i]);
  } else {
    f.written = ~uint32_t(0);
    f.writes_memory = true;
  }
  if (writes(f, kStackPointer))
    f.writes_memory = true;
  return f;
}

void Resolver::lay_out_blocks() {
  addresses.reserve(code.size());
  for (const RoutineInstruction &instruction : code)
    addresses.push_back(instruction.address);
  BlockSpanTable spans;
  graph.reset(build_routine_graph(routine, &spans));
  block_start.assign(code.size(), 0);
  single_predecessor.assign(code.size(), kNoIndex);
  predecessor_falls_through.assign(code.size(), 0);
  // Block ids follow the instructions: block id k + 2 is the k-th block.
  first_of_id.assign(spans.size(), 0);
  last_of_id.assign(spans.size(), 0);
  block_of.assign(code.size(), 0);
  size_t next = 0;
  for (size_t id = 2; id < spans.size(); ++id) {
    first_of_id[id] = next;
    next += spans[id].instruction_count;
    last_of_id[id] = next - 1;
    for (size_t i = first_of_id[id]; i < next; ++i) {
      block_start[i] = first_of_id[id];
      block_of[i] = id;
    }
  }
  blocks.assign(spans.size(), graph->blocks_end());
  for (auto block = graph->blocks_begin(); block != graph->blocks_end();
       ++block) {
    if (block->id < blocks.size())
      blocks[block->id] = block;
    if (block->id < 2 || block->in_edges.size() != 1)
      continue;
    const ir::Edge &edge = *block->in_edges.front();
    if (edge.head->id < 2)
      continue;
    const size_t start = first_of_id[block->id];
    single_predecessor[start] = last_of_id[edge.head->id];
    predecessor_falls_through[start] = edge.type == ir::Edge::FallThrough;
  }
}

std::vector<Step> Resolver::look_back(size_t jump) const {
  std::vector<Step> path;
  std::vector<char> seen(code.size(), 0);
  seen[jump] = 1;
  size_t at = jump;
  while (path.size() < kMaxLookBack) {
    Step step;
    if (at > block_start[at]) {
      step.index = at - 1;
    } else {
      const size_t before = single_predecessor[at];
      if (before == kNoIndex)
        break;
      step.index = before;
      step.crossed = true;
      step.fall_through = predecessor_falls_through[at] != 0;
    }
    if (seen[step.index])
      break;
    seen[step.index] = 1;
    path.push_back(step);
    at = step.index;
  }
  return path;
}

/// The first position of `path` from `from` on whose instruction writes a
/// register of `family_wanted`, or the path's size.
size_t Resolver::first_writer(const std::vector<Step> &path, size_t from,
                              unsigned char family_wanted) {
  for (size_t p = from; p < path.size(); ++p) {
    const Facts &f = facts(path[p].index);
    if (!f.decoded || writes(f, family_wanted))
      return p;
  }
  return path.size();
}

/// `[I*8 + T]` in 64-bit code, `[I*4 + T]` in 32-bit code: no base, no
/// segment, an index.
bool Resolver::is_table_operand(const Operand &operand) const {
  const unsigned pointer = object.code64 ? 8 : 4;
  return operand.type == X86_OP_MEM && operand.size == pointer &&
         operand.mem.base == X86_REG_INVALID &&
         operand.mem.segment == X86_REG_INVALID &&
         operand.mem.index != X86_REG_INVALID &&
         operand.mem.scale == static_cast<int>(pointer);
}

Outcome Resolver::match(size_t jump, Table *table) {
  const Facts &jmp = facts(jump);
  if (!jmp.decoded || jmp.op_count != 1)
    return NoForm;
  table->jump = jump;
  const std::vector<Step> path = look_back(jump);
  const unsigned pointer = object.code64 ? 8 : 4;

  // jmp [I*8 + T]: the table's entries are the targets.
  if (is_table_operand(jmp.op[0])) {
    table->entry_size = pointer;
    if (!relocated_base(jmp, false, &table->base))
      table->base = {0, displacement(jmp.op[0])};
    return find_bound(path, 0, family(jmp.op[0].mem.index), table);
  }
  if (jmp.op[0].type != X86_OP_REG || jmp.op[0].size != pointer)
    return NoForm;
  const unsigned char target = family(jmp.op[0].reg);
  if (target == 0 || target == kInstructionPointer)
    return NoForm;
  const size_t at = first_writer(path, 0, target);
  if (at == path.size())
    return NoForm;
  const Facts writer = facts(path[at].index);

  // mov X, [I*8 + T] ... jmp X
  if (writer.id == X86_INS_MOV && writer.op_count == 2 &&
      writer.op[0].type == X86_OP_REG && family(writer.op[0].reg) == target &&
      is_table_operand(writer.op[1])) {
    table->entry_size = pointer;
    if (!relocated_base(writer, false, &table->base))
      table->base = {0, displacement(writer.op[1])};
    return find_bound(path, at + 1, family(writer.op[1].mem.index), table);
  }
  // add X, B ... jmp X
  if (object.code64 && writer.id == X86_INS_ADD && writer.op_count == 2 &&
      writer.op[0].type == X86_OP_REG && writer.op[0].size == 8 &&
      family(writer.op[0].reg) == target && writer.op[1].type == X86_OP_REG &&
      writer.op[1].size == 8)
    return match_relative(path, at, target, table);
  return NoForm;
}

/// The table's place that `lea B, [rip + T]` names.
bool Resolver::lea_place(const Facts &lea, Place *place) {
  if (!relocated_base(lea, true, place))
    *place = {0, lea.address + lea.size +
                     static_cast<uint64_t>(lea.op[1].mem.disp)};
  return true;
}

/// `lea B, [rip + T]`.
bool Resolver::is_table_lea(const Facts &lea, unsigned char base) const {
  return lea.id == X86_INS_LEA && lea.op_count == 2 &&
         lea.op[0].type == X86_OP_REG && lea.op[0].size == 8 &&
         family(lea.op[0].reg) == base && lea.op[1].type == X86_OP_MEM &&
         lea.op[1].mem.base == X86_REG_RIP &&
         lea.op[1].mem.index == X86_REG_INVALID;
}

/// The instructions that write register family `base` and whose value can
/// reach instruction `jump` (kNoIndex standing for the value the routine
/// was entered with), in the graph before any table is resolved: a
/// backward walk from the jump that stops in each block at its last writer.
/// Decodes every instruction of the routine once.
std::vector<size_t> Resolver::reaching_writers(unsigned char base,
                                               size_t jump) {
  std::vector<size_t> &last_writer = last_writers[base];
  if (last_writer.empty()) {
    last_writer.assign(blocks.size(), kNoIndex);
    for (size_t i = 0; i < code.size(); ++i) {
      const Facts &f = facts(i);
      if (!f.decoded || writes(f, base))
        last_writer[block_of[i]] = i;
    }
  }
  for (size_t i = jump; i-- > block_start[jump];) {
    const Facts &f = facts(i);
    if (!f.decoded || writes(f, base))
      return {i};
  }
  std::set<size_t> found;
  std::vector<char> seen(blocks.size(), 0);
  std::vector<ir::BlockHandle> stack{blocks[block_of[jump]]};
  while (!stack.empty()) {
    const ir::BlockHandle block = stack.back();
    stack.pop_back();
    for (const ir::BlockHandle &before : block->predecessors) {
      if (before->id >= seen.size() || seen[before->id])
        continue;
      seen[before->id] = 1;
      if (before->id < 2)
        found.insert(kNoIndex);
      else if (last_writer[before->id] != kNoIndex)
        found.insert(last_writer[before->id]);
      else
        stack.push_back(before);
    }
  }
  return std::vector<size_t>(found.begin(), found.end());
}

/// The position-independent form from its `add X, B` at `path[add]` on:
/// `movsxd X, dword ptr [B + I*4]` before it, `lea B, [rip + T]` before
/// that, B unchanged in between.
Outcome Resolver::match_relative(const std::vector<Step> &path, size_t add,
                                 unsigned char target, Table *table) {
  const unsigned char base = family(facts(path[add].index).op[1].reg);
  if (base == 0 || base == target || base == kInstructionPointer)
    return NoForm;
  const size_t load = first_writer(path, add + 1, target);
  if (load == path.size())
    return NoForm;
  const Facts movsxd = facts(path[load].index);
  if (movsxd.id != X86_INS_MOVSXD || movsxd.op_count != 2 ||
      movsxd.op[0].type != X86_OP_REG || movsxd.op[0].size != 8 ||
      family(movsxd.op[0].reg) != target || movsxd.op[1].type != X86_OP_MEM)
    return NoForm;
  const x86_op_mem &element = movsxd.op[1].mem;
  if (family(element.base) != base || element.index == X86_REG_INVALID ||
      element.scale != 4 || element.disp != 0 ||
      element.segment != X86_REG_INVALID)
    return NoForm;
  // B keeps the table's address from the lea through the add: the lea is
  // on the path before the movsxd, or, when nothing on the path writes B,
  // every value of B that can reach the jump comes from a lea of the same
  // table (a base the compiler loaded out of a loop).
  const size_t define = first_writer(path, add + 1, base);
  size_t lea_index = kNoIndex;
  if (define < path.size()) {
    if (define < load)
      return NoForm;
    lea_index = path[define].index;
    if (!is_table_lea(facts(lea_index), base))
      return NoForm;
  } else {
    // Every value of B that reaches the jump comes from a lea of the
    // same table.
    const std::vector<size_t> writers = reaching_writers(base, table->jump);
    Place first;
    for (size_t writer : writers) {
      Place place;
      if (writer == kNoIndex || !is_table_lea(facts(writer), base) ||
          !lea_place(facts(writer), &place))
        return NoForm;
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
  lea_place(facts(lea_index), &table->base);
  return find_bound(path, load + 1, family(element.index), table);
}

/// Instructions that neither read nor change the flags nor store to
/// memory, which may stand between a bound check's `cmp` and its `ja`.
bool keeps_flags(unsigned id) {
  return id == X86_INS_MOV || id == X86_INS_MOVZX || id == X86_INS_MOVSX ||
         id == X86_INS_MOVSXD || id == X86_INS_LEA || id == X86_INS_NOP;
}

/// Looks for the bound check of the index, register family `index` at
/// `path[from]`, from there on; fills the table's entry count and the
/// instructions the check guards. Going back, a `mov` between registers of
/// 32 or 64 bits hands the index on to its source, a `movzx` to its source
/// with the source's width (a check of fewer bits than have been copied
/// bounds nothing), and a `movzx` or 32-bit `mov` from memory to that memory
/// operand, which the check may compare when nothing in between can change
/// it.
Outcome Resolver::find_bound(const std::vector<Step> &path, size_t from,
                             unsigned char index, Table *table) {
  Tracked tracked;
  tracked.index = index;
  for (size_t p = from; p < path.size(); ++p) {
    if (!tracked.in_memory &&
        (tracked.index == 0 || tracked.index == kInstructionPointer))
      return NoBound;
    const Facts &f = facts(path[p].index);
    if (!f.decoded)
      return NoBound;
    if (path[p].crossed && path[p].fall_through &&
        (f.id == X86_INS_JA || f.id == X86_INS_JAE)) {
      const size_t guard_end = bound_check(path, p, tracked);
      if (guard_end != kNoIndex) {
        const Facts &check = facts(path[check_position].index);
        const uint64_t n = static_cast<uint64_t>(check.op[1].imm);
        table->entries = f.id == X86_INS_JA ? n + 1 : n;
        table->guarded.push_back(table->jump);
        for (size_t q = 0; q <= guard_end; ++q)
          table->guarded.push_back(path[q].index);
        return Resolved;
      }
    }
    if (changes(f, tracked))
      return NoBound;
    if (tracked.in_memory || !writes(f, tracked.index))
      continue;
    if (f.op_count != 2 || f.op[0].type != X86_OP_REG ||
        family(f.op[0].reg) != tracked.index || f.op[0].size < 4)
      return NoBound;
    const Operand &source = f.op[1];
    // and I, M: the index is at most M.
    if (f.id == X86_INS_AND && source.type == X86_OP_IMM && source.imm >= 0 &&
        static_cast<uint64_t>(source.imm) < kMaxTableEntries) {
      table->entries = static_cast<uint64_t>(source.imm) + 1;
      table->guarded.push_back(table->jump);
      for (size_t q = 0; q < p; ++q)
        table->guarded.push_back(path[q].index);
      return Resolved;
    }
    if (source.type == X86_OP_REG && f.id == X86_INS_MOV &&
        source.size == f.op[0].size) {
      tracked.index = family(source.reg);
    } else if (source.type == X86_OP_REG && f.id == X86_INS_MOVZX &&
               !is_high_byte(source.reg)) {
      tracked.index = family(source.reg);
      tracked.width = source.size;
    } else if (source.type == X86_OP_MEM && zero_extends(f) &&
               family(source.mem.base) != kInstructionPointer) {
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
/// bound allows.
Outcome Resolver::join_bound(const std::vector<Step> &path,
                             const Tracked &tracked, Table *table) {
  const size_t first = path.empty() ? table->jump : path.back().index;
  if (first != block_start[first])
    return NoBound;
  const ir::BlockHandle join = blocks[block_of[first]];
  if (join->in_edges.size() < 2)
    return NoBound;
  uint64_t entries = 0;
  std::vector<size_t> guarded;
  for (const ir::EdgeHandle &edge : join->in_edges) {
    if (edge->head->id < 2)
      return NoBound;
    const size_t last = last_of_id[edge->head->id];
    const Facts &jump = facts(last);
    const bool falls = edge->type == ir::Edge::FallThrough;
    uint64_t add = 0;
    if (falls && jump.id == X86_INS_JA)
      add = 1;
    else if (!falls && jump.id == X86_INS_JBE)
      add = 1;
    else if (!(falls && jump.id == X86_INS_JAE) &&
             !(!falls && jump.id == X86_INS_JB))
      return NoBound;
    // The cmp before the jump in its block, only moves that keep the
    // index in between.
    size_t c = last;
    while (c > block_start[last] && keeps_flags(facts(c - 1).id) &&
           !writes(facts(c - 1), tracked.index))
      --c;
    if (c == block_start[last])
      return NoBound;
    const Facts &check = facts(c - 1);
    if (!check.decoded || check.id != X86_INS_CMP || check.op_count != 2 ||
        check.op[0].type != X86_OP_REG || check.op[0].size < tracked.width ||
        is_high_byte(check.op[0].reg) ||
        family(check.op[0].reg) != tracked.index ||
        check.op[1].type != X86_OP_IMM || check.op[1].imm < 0)
      return NoBound;
    entries = std::max(entries, static_cast<uint64_t>(check.op[1].imm) + add);
    for (size_t q = c; q <= last; ++q)
      guarded.push_back(q);
  }
  table->entries = entries;
  table->guarded.push_back(table->jump);
  for (const Step &step : path)
    table->guarded.push_back(step.index);
  table->guarded.insert(table->guarded.end(), guarded.begin(), guarded.end());
  return Resolved;
}

/// A load of memory that zero-extends: `movzx` of a byte or word, or a
/// 32-bit `mov`.
bool Resolver::zero_extends(const Facts &f) const {
  return (f.id == X86_INS_MOVZX && f.op[1].size < 4) ||
         (f.id == X86_INS_MOV && f.op[0].size == 4 && f.op[1].size == 4);
}

/// Whether `f` changes the memory operand the index was loaded from.
bool Resolver::changes(const Facts &f, const Tracked &tracked) const {
  return tracked.in_memory &&
         (f.writes_memory || writes(f, family(tracked.memory.mem.base)) ||
          writes(f, family(tracked.memory.mem.index)));
}

/// Whether the `ja`/`jae` at `path[p]` is the bound check of the index that
/// `tracked` describes: a `cmp` of it (or of a register it was copied from
/// before the check) with a constant, earlier in the jump's block, with only
/// instructions that keep the flags and the compared value in between.
/// Returns the last path position the check guards, or kNoIndex; sets
/// `check_position` to the `cmp`.
size_t Resolver::bound_check(const std::vector<Step> &path, size_t p,
                             const Tracked &tracked) {
  size_t c = p + 1;
  while (c < path.size() && !path[c].crossed &&
         keeps_flags(facts(path[c].index).id))
    ++c;
  if (c >= path.size() || path[c].crossed)
    return kNoIndex;
  const Facts &check = facts(path[c].index);
  if (!check.decoded || check.id != X86_INS_CMP || check.op_count != 2 ||
      check.op[1].type != X86_OP_IMM || check.op[1].imm < 0)
    return kNoIndex;
  check_position = c;
  const Operand &left = check.op[0];
  if (tracked.in_memory) {
    for (size_t q = p + 1; q < c; ++q)
      if (changes(facts(path[q].index), tracked))
        return kNoIndex;
    return left.type == X86_OP_MEM && left.size == tracked.memory.size &&
                   same_memory(left, tracked.memory)
               ? p
               : kNoIndex;
  }
  if (left.type != X86_OP_REG || is_high_byte(left.reg))
    return kNoIndex;
  const unsigned char compared = family(left.reg);
  for (size_t q = p + 1; q < c; ++q) {
    const Facts &between = facts(path[q].index);
    if (writes(between, compared) || writes(between, tracked.index))
      return kNoIndex;
  }
  if (compared == tracked.index && left.size >= tracked.width)
    return p;
  // A narrower check bounds a register whose upper bits the compiler
  // cleared before it, or a register copied from the compared one.
  return copied_before(path, c, tracked.index, tracked.width, left);
}

/// Whether the check at `path[check]` of register operand `compared`
/// bounds the index, register family `index` after the check, copied to at
/// least `width` bytes: the index was set before the check, and not changed
/// up to it, either by a zero-extending `movzx` of the compared register's
/// low bits or of memory (the check then sees every bit the index has), or
/// by a copy of the compared register that the check sees whole. Returns the
/// last path position the check then guards (the one after the copy), or
/// kNoIndex.
size_t Resolver::copied_before(const std::vector<Step> &path, size_t check,
                               unsigned char index, unsigned width,
                               const Operand &compared) {
  const unsigned char source = family(compared.reg);
  if (source == 0 || source == kInstructionPointer)
    return kNoIndex;
  const size_t copy = first_writer(path, check + 1, index);
  if (copy == path.size())
    return kNoIndex;
  const Facts &f = facts(path[copy].index);
  if (f.op_count != 2 || f.op[0].type != X86_OP_REG ||
      family(f.op[0].reg) != index || f.op[0].size < 4)
    return kNoIndex;
  const Operand &from = f.op[1];
  if (source == index) {
    // movzx I, mem or movzx I, the compared register's low bits.
    const bool widened =
        f.id == X86_INS_MOVZX && from.size <= compared.size &&
        (from.type == X86_OP_MEM ||
         (from.type == X86_OP_REG && family(from.reg) == index &&
          !is_high_byte(from.reg)));
    return widened ? copy - 1 : kNoIndex;
  }
  if (from.type != X86_OP_REG || family(from.reg) != source ||
      is_high_byte(from.reg) || first_writer(path, check + 1, source) <= copy)
    return kNoIndex;
  const unsigned copied = from.size;
  const bool copies = (f.id == X86_INS_MOV && copied == f.op[0].size) ||
                      (f.id == X86_INS_MOVZX && copied < 4);
  if (!copies || copied < width || compared.size < copied)
    return kNoIndex;
  return copy - 1;
}

/// The same memory operand, register for register.
bool Resolver::same_memory(const Operand &a, const Operand &b) const {
  return a.mem.segment == b.mem.segment && a.mem.base == b.mem.base &&
         a.mem.index == b.mem.index && a.mem.scale == b.mem.scale &&
         a.mem.disp == b.mem.disp;
}

/// In an object file, the table's place from the relocation in the bytes of
/// `f`: against a symbol S with addend A, T is S + A, plus for a
/// rip-relative operand the distance from the relocated field to the end of
/// the instruction. False when the instruction holds no relocation (the
/// operand's own value is the table's address).
bool Resolver::relocated_base(const Facts &f, bool pc_relative, Place *base) {
  if (!object.relocatable)
    return false;
  const uint64_t offset = f.address - section.address;
  const auto found =
      relocations_within(object.relocations[entry.section], offset, f.size);
  if (found.first == found.second) {
    // An unrelocated operand of an object file names no place.
    *base = {kNoIndex, 0};
    return true;
  }
  const Relocation &relocation = *found.first;
  const bool type_fits =
      pc_relative ? relocation.type == kX8664Pc32
                  : (object.code64 ? relocation.type == kX8664Abs32S ||
                                         relocation.type == kX8664Abs32
                                   : relocation.type == kI386Abs32);
  const Symbol &symbol = object.symbols[relocation.symbol];
  if (!type_fits || symbol.section == 0) {
    *base = {kNoIndex, 0};
    return true;
  }
  int64_t addend = relocation.addend;
  if (relocation.implicit_addend) {
    if (relocation.offset > section.size ||
        section.size - relocation.offset < 4) {
      *base = {kNoIndex, 0};
      return true;
    }
    addend = sign_extend_32(
        read_little_endian(section.bytes + relocation.offset, 4));
  }
  uint64_t address = symbol.value + static_cast<uint64_t>(addend);
  if (pc_relative)
    address += f.address + f.size - (section.address + relocation.offset);
  *base = {symbol.section, address};
  return true;
}

/// Whether `size` bytes at `place` lie in the data of one section; sets
/// `*section_index` to it. Section 0 of a place in an executable or library
/// means "found by address".
bool Resolver::data_holds(const Place &place, uint64_t size,
                          size_t *section_index) {
  if (place.section == kNoIndex)
    return false;
  auto holds = [&](const Section &s) {
    return s.has_bytes && place.address >= s.address &&
           within(place.address - s.address, size, s.size);
  };
  if (object.relocatable) {
    if (place.section == 0 || place.section >= object.sections.size() ||
        !holds(object.sections[place.section]))
      return false;
    *section_index = place.section;
    return true;
  }
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &s = object.sections[i];
    if ((s.flags & SHF_ALLOC) != 0 && s.type != SHT_NOBITS && holds(s)) {
      *section_index = i;
      return true;
    }
  }
  return false;
}

/// Entry `k` of the table: where it sends control.
bool Resolver::read_entry(const Table &table, uint64_t k, Place *target) {
  const uint64_t at = table.base.address + k * table.entry_size;
  size_t index = 0;
  if (!data_holds({table.base.section, at}, table.entry_size, &index))
    return false;
  const Section &data = object.sections[index];
  const uint64_t value =
      read_little_endian(data.bytes + (at - data.address), table.entry_size);
  if (object.relocatable) {
    const std::vector<Relocation> &list = object.relocations[index];
    const auto found = relocations_within(list, at - data.address, 1);
    if (found.first != found.second) {
      const Relocation &relocation = *found.first;
      if (relocation.offset != at - data.address)
        return false;
      const Symbol &symbol = object.symbols[relocation.symbol];
      if (symbol.section == 0)
        return false;
      const int64_t addend = relocation.implicit_addend ? sign_extend_32(value)
                                                        : relocation.addend;
      uint64_t address = symbol.value + static_cast<uint64_t>(addend);
      if (table.relative) {
        // S + A - P added to the base T: S + A - 4k.
        if (relocation.type != kX8664Pc32)
          return false;
        address -= k * table.entry_size;
      } else if (relocation.type !=
                 (object.code64 ? kX8664Abs64 : kI386Abs32)) {
        return false;
      }
      *target = {symbol.section, address};
      return true;
    }
    // Without a relocation only an offset within the table's own section
    // means something.
    if (!table.relative)
      return false;
    *target = {index, table.base.address +
                          static_cast<uint64_t>(sign_extend_32(value))};
    return true;
  }
  uint64_t address =
      table.relative
          ? table.base.address + static_cast<uint64_t>(sign_extend_32(value))
          : value;
  if (!object.code64)
    address &= 0xffffffffu;
  *target = {0, address};
  return true;
}

/// Whether a decoder sweep of the code around `place` (outside the routine)
/// begins an instruction there.
bool Resolver::on_instruction_boundary(const Place &place) {
  size_t index = 0;
  if (!data_holds(place, 1, &index) || !object.sections[index].is_code)
    return false;
  const Section &code_section = object.sections[index];
  const std::vector<uint64_t> &starts = object.boundaries[index];
  auto next = std::upper_bound(starts.begin(), starts.end(), place.address);
  if (next == starts.begin())
    return false;
  const uint64_t start = *(next - 1);
  if (start < code_section.address)
    return false;
  uint64_t end = code_section.address + code_section.size;
  if (next != starts.end() && *next < end)
    end = *next;
  auto cached = boundaries.find({index, start});
  if (cached == boundaries.end()) {
    std::vector<uint64_t> found;
    decode_range(
        decoder, code_section, start, end,
        [&](uint64_t address, uint64_t, bool) { found.push_back(address); });
    cached = boundaries.emplace(std::make_pair(index, start), found).first;
  }
  return std::binary_search(cached->second.begin(), cached->second.end(),
                            place.address);
}

Outcome Resolver::read_targets(Table *table) {
  if (table->entries == 0 || table->entries > kMaxTableEntries)
    return BadTable;
  size_t ignored = 0;
  if (!data_holds(table->base, table->entries * table->entry_size, &ignored))
    return BadTable;
  for (uint64_t k = 0; k < table->entries; ++k) {
    Place target;
    if (!read_entry(*table, k, &target))
      return BadTable;
    const bool same_section =
        !object.relocatable || target.section == entry.section;
    if (same_section && target.address >= entry.start &&
        target.address < entry.end) {
      auto at =
          std::lower_bound(addresses.begin(), addresses.end(), target.address);
      if (at == addresses.end() || *at != target.address)
        return BadTarget;
      table->targets.push_back(target.address);
      table->entered.push_back(static_cast<size_t>(at - addresses.begin()));
      continue;
    }
    if (!on_instruction_boundary(target))
      return BadTarget;
    // Outside the routine: an address no instruction of it has.
    table->targets.push_back(same_section ? target.address : kNoAddress);
  }
  return Resolved;
}

void Resolver::run(JumpTableCounts *counts) {
  lay_out_blocks();
  std::vector<Table> tables;
  for (size_t i = 0; i < code.size(); ++i) {
    const RoutineInstruction &instruction = code[i];
    if (instruction.kind != RoutineInstruction::Jump || instruction.has_target)
      continue;
    const Facts &jump = facts(i);
    if (!jump.decoded || jump.op_count != 1 || jump.op[0].type == X86_OP_IMM)
      continue;
    Table table;
    Outcome outcome = match(i, &table);
    if (outcome == Resolved)
      outcome = read_targets(&table);
    switch (outcome) {
    case Resolved:
      tables.push_back(std::move(table));
      break;
    case NoForm:
      ++counts->no_form;
      break;
    case NoBound:
      ++counts->no_bound;
      break;
    case BadTable:
      ++counts->bad_table;
      break;
    case BadTarget:
      ++counts->bad_target;
      break;
    }
  }
  // A case arm that enters the instructions a bound check guards makes
  // that check no bound for the jump.
  std::set<size_t> entered;
  for (const Table &table : tables)
    entered.insert(table.entered.begin(), table.entered.end());
  for (Table &table : tables) {
    bool guarded = true;
    for (size_t index : table.guarded)
      if (entered.count(index) != 0)
        guarded = false;
    if (!guarded) {
      ++counts->entered_path;
      continue;
    }
    ++counts->resolved;
    code[table.jump].table_targets = std::move(table.targets);
  }
}

} // namespace

void resolve_jump_tables(const ObjectFile &object, const RoutineEntry &entry,
                         Decoder &decoder, Routine *routine,
                         JumpTableCounts *counts) {
  Resolver resolver(object, entry, decoder, routine);
  resolver.run(counts);
}

} // namespace elf

// Follows a register's value back from an indirect jump: instruction facts
// decoded on demand, the routine's blocks before any table is resolved, the
// single-predecessor path back from a jump, and the writers of a register
// whose value can reach it.
#include "LookBack.h"

#include <set>

namespace structure {

namespace elf {

bool is_high_byte(ZydisRegister reg) {
  return reg == ZYDIS_REGISTER_AH || reg == ZYDIS_REGISTER_BH ||
         reg == ZYDIS_REGISTER_CH || reg == ZYDIS_REGISTER_DH;
}

LookBack::LookBack(const ObjectFile &object, const Section &section,
                   Decoder &decoder, const Routine &routine)
    : object(object), section(section), decoder(decoder), routine(routine) {
  const std::vector<RoutineInstruction> &code = routine.instructions;
  instruction_addresses.reserve(code.size());
  for (const RoutineInstruction &instruction : code)
    instruction_addresses.push_back(instruction.address);
  BlockSpanTable spans;
  graph = build_routine_graph(routine, &spans);
  block_starts.assign(code.size(), 0);
  single_predecessor.assign(code.size(), kNoIndex);
  predecessor_falls_through.assign(code.size(), 0);
  // Block ids follow the instructions: block id k + 2 is the k-th block.
  first_of_id.assign(spans.size(), 0);
  last_of_id.assign(spans.size(), 0);
  block_ids.assign(code.size(), 0);
  size_t next = 0;
  for (size_t id = 2; id < spans.size(); ++id) {
    first_of_id[id] = next;
    next += spans[id].instruction_count;
    last_of_id[id] = next - 1;
    for (size_t i = first_of_id[id]; i < next; ++i) {
      block_starts[i] = first_of_id[id];
      block_ids[i] = id;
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

/// The register families a call may change: those the System V x86-64 or
/// i386 calling convention does not have the callee save.
uint32_t LookBack::caller_saved() const {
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

const Facts &LookBack::facts(size_t index) {
  auto found = decoded.find(index);
  if (found != decoded.end())
    return found->second;
  Facts &f = decoded[index];
  const uint64_t address = routine.instructions[index].address;
  const uint64_t offset = address - section.address;
  if (!decoder.decode(section.bytes + offset, section.size - offset, address))
    return f;
  f.decoded = true;
  f.id = decoder.mnemonic();
  f.address = address;
  f.size = decoder.length();
  const unsigned count = decoder.operand_count();
  f.op_count = static_cast<uint8_t>(count);
  for (unsigned i = 0; i < 2 && i < count; ++i)
    f.op[i] = decoder.operand(i);
  // A call changes the registers that the calling convention does not have
  // the callee save.
  if (f.id == ZYDIS_MNEMONIC_CALL) {
    f.written = caller_saved();
    f.writes_memory = true;
    return f;
  }
  f.written = decoder.written_families();
  f.writes_memory = decoder.writes_memory() || writes(f, kStackPointer);
  return f;
}

std::vector<Step> LookBack::path_from(size_t jump) const {
  std::vector<Step> path;
  std::vector<char> seen(routine.instructions.size(), 0);
  seen[jump] = 1;
  size_t at = jump;
  while (path.size() < kMaxLookBack) {
    Step step;
    if (at > block_starts[at]) {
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

size_t LookBack::first_writer(const std::vector<Step> &path, size_t from,
                              unsigned char family_wanted) {
  for (size_t p = from; p < path.size(); ++p) {
    const Facts &f = facts(path[p].index);
    if (!f.decoded || writes(f, family_wanted))
      return p;
  }
  return path.size();
}

/// A backward walk from the jump that stops in each block at its last
/// writer; decodes every instruction of the routine once.
std::vector<size_t> LookBack::reaching_writers(unsigned char base,
                                               size_t jump) {
  std::vector<size_t> &last_writer = last_writers[base];
  if (last_writer.empty()) {
    last_writer.assign(blocks.size(), kNoIndex);
    for (size_t i = 0; i < routine.instructions.size(); ++i) {
      const Facts &f = facts(i);
      if (!f.decoded || writes(f, base))
        last_writer[block_ids[i]] = i;
    }
  }
  for (size_t i = jump; i-- > block_starts[jump];) {
    const Facts &f = facts(i);
    if (!f.decoded || writes(f, base))
      return {i};
  }
  std::set<size_t> found;
  std::vector<char> seen(blocks.size(), 0);
  std::vector<ir::BlockHandle> stack{blocks[block_ids[jump]]};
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

} // namespace elf

} // namespace structure

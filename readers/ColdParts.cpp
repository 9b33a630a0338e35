// Joins a cold part to its routine by moving the cold addresses above the
// hot ones and rewriting the jump targets of both parts.
#include "ColdParts.h"

#include <cstddef>

namespace structure {

namespace {

bool is_digits(const std::string &text, std::size_t from) {
  if (from >= text.size())
    return false;
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9')
      return false;
  return true;
}

/// One part's address range, inclusive of its last instruction's address.
struct Range {
  uint64_t first = 0;
  uint64_t last = 0;
  bool holds(uint64_t address) const {
    return address >= first && address <= last;
  }
};

Range range_of(const Routine &routine) {
  return {routine.instructions.front().address,
          routine.instructions.back().address};
}

bool is_jump(const RoutineInstruction &instruction) {
  return instruction.kind == RoutineInstruction::Jump ||
         instruction.kind == RoutineInstruction::ConditionalJump;
}

/// Where a jump of one part goes in the joined routine.
struct Remap {
  const Routine *hot;
  const Routine *cold;
  Range hot_range;
  Range cold_range;
  uint64_t cold_base;

  uint64_t moved(uint64_t cold_address) const {
    return cold_base + (cold_address - cold_range.first);
  }

  /// The joined address of target `address` of a jump of the cold part
  /// (`from_cold`) or the hot part; false when it leaves the routine. Parts
  /// in one section share its addresses; in two sections (an object file),
  /// an address names the jump's own section, and the other part is only
  /// reached through a relocation.
  bool address_target(uint64_t address, bool from_cold,
                      uint64_t *joined) const {
    const bool shared = hot->section == cold->section;
    if ((shared || from_cold) && cold_range.holds(address)) {
      *joined = moved(address);
      return true;
    }
    if ((shared || !from_cold) && hot_range.holds(address)) {
      *joined = address;
      return true;
    }
    return false;
  }

  /// The joined address of a relocated jump's target, symbol plus offset.
  bool symbol_target(const RoutineInstruction &jump, uint64_t *joined) const {
    const std::string &symbol = jump.tail_callee;
    if (symbol.empty() || jump.tail_offset < -1)
      return false;
    // A jump to a function's symbol whose addend is not known goes to its
    // start, as compilers write such jumps; a section's needs its offset.
    const uint64_t offset =
        jump.tail_offset < 0 ? 0 : static_cast<uint64_t>(jump.tail_offset);
    if (symbol == cold->name || symbol == hot->name) {
      const bool to_cold = symbol == cold->name;
      const Routine &part = to_cold ? *cold : *hot;
      const uint64_t address = part.address + offset;
      if (!(to_cold ? cold_range : hot_range).holds(address))
        return false;
      *joined = to_cold ? moved(address) : address;
      return true;
    }
    if (hot->section == cold->section || jump.tail_offset < 0)
      return false;
    if (symbol == cold->section && cold_range.holds(offset)) {
      *joined = moved(offset);
      return true;
    }
    if (symbol == hot->section && hot_range.holds(offset)) {
      *joined = offset;
      return true;
    }
    return false;
  }

  void apply(RoutineInstruction *jump, bool from_cold) const {
    for (uint64_t &target : jump->table_targets) {
      uint64_t joined = 0;
      if (address_target(target, from_cold, &joined))
        target = joined;
    }
    if (jump->has_table_default) {
      uint64_t joined = 0;
      if (address_target(jump->table_default, from_cold, &joined))
        jump->table_default = joined;
    }
    uint64_t joined = 0;
    if (jump->has_target) {
      jump->has_target = address_target(jump->target, from_cold, &joined);
      jump->target = jump->has_target ? joined : 0;
    } else if (jump->table_targets.empty() && symbol_target(*jump, &joined)) {
      jump->has_target = true;
      jump->target = joined;
    }
    if (jump->has_target)
      jump->tail_callee.clear();
  }
};

} // namespace

bool cold_part_parent(const std::string &name, std::string *parent) {
  // Demangled: `NAME [clone .cold]`, `NAME [clone .cold.N]`.
  static const std::string kClone = " [clone .cold";
  const std::size_t clone = name.rfind(kClone);
  if (clone != std::string::npos && clone > 0 && name.back() == ']') {
    const std::size_t end = clone + kClone.size();
    const std::string rest = name.substr(end, name.size() - 1 - end);
    if (!rest.empty() && !(rest[0] == '.' && is_digits(rest, 1)))
      return false;
    *parent = name.substr(0, clone);
    return true;
  }
  const std::size_t at = name.rfind(".cold");
  if (at == std::string::npos || at == 0)
    return false;
  const std::size_t end = at + 5;
  if (end != name.size() && !(name[end] == '.' && is_digits(name, end + 1)))
    return false;
  *parent = name.substr(0, at);
  return true;
}

/// Whether a jump of `routine` enters `cold` once the two are joined.
bool enters_cold_part(const Routine &routine, const Routine &cold) {
  if (routine.instructions.empty() || cold.instructions.empty())
    return false;
  Remap remap{&routine, &cold, range_of(routine), range_of(cold), 0};
  remap.cold_base = remap.hot_range.last + 16;
  for (const RoutineInstruction &instruction : routine.instructions) {
    if (!is_jump(instruction))
      continue;
    RoutineInstruction jump = instruction;
    remap.apply(&jump, false);
    if (jump.has_target && jump.target >= remap.cold_base)
      return true;
    for (uint64_t target : jump.table_targets)
      if (target >= remap.cold_base)
        return true;
  }
  return false;
}

void join_cold_part(Routine *routine, const Routine &cold) {
  if (routine->instructions.empty() || cold.instructions.empty())
    return;
  Remap remap{routine, &cold, range_of(*routine), range_of(cold), 0};
  // Above the hot part's last instruction and whatever bytes it has.
  remap.cold_base = remap.hot_range.last + 16;
  for (RoutineInstruction &instruction : routine->instructions)
    if (is_jump(instruction))
      remap.apply(&instruction, false);
  const std::size_t hot_count = routine->instructions.size();
  routine->instructions.insert(routine->instructions.end(),
                               cold.instructions.begin(),
                               cold.instructions.end());
  for (std::size_t i = hot_count; i < routine->instructions.size(); ++i) {
    RoutineInstruction &instruction = routine->instructions[i];
    const uint64_t address = instruction.address;
    if (is_jump(instruction))
      remap.apply(&instruction, true);
    instruction.address = remap.moved(address);
  }
}

void ColdParts::add(const Routine &routine, bool found) {
  std::pair<unsigned, unsigned> &count = names[routine.name];
  ++count.first;
  count.second += found ? 1 : 0;
  std::string parent;
  if (found && cold_part_parent(routine.name, &parent))
    cold[routine.name] = routine;
  if (!found || routine.instructions.empty())
    return;
  // Its first and last instructions bound it; only the jumps that leave it
  // can enter a cold part.
  Routine outline;
  outline.name = routine.name;
  outline.address = routine.address;
  outline.section = routine.section;
  outline.instructions.push_back(RoutineInstruction());
  outline.instructions.back().address = routine.instructions.front().address;
  const Range range = range_of(routine);
  for (const RoutineInstruction &instruction : routine.instructions)
    if (is_jump(instruction) &&
        ((instruction.has_target && !range.holds(instruction.target)) ||
         (!instruction.has_target && instruction.table_targets.empty() &&
          !instruction.tail_callee.empty())))
      outline.instructions.push_back(instruction);
  outline.instructions.push_back(RoutineInstruction());
  outline.instructions.back().address = routine.instructions.back().address;
  leaving[routine.name] = std::move(outline);
}

bool ColdParts::joins(const std::string &name) const {
  std::string parent;
  if (cold.count(name) == 0 || !cold_part_parent(name, &parent))
    return false;
  const auto part = names.find(name);
  const auto whole = names.find(parent);
  if (part == names.end() || part->second.first != 1 || whole == names.end() ||
      whole->second.first != 1 || whole->second.second != 1)
    return false;
  const auto outline = leaving.find(parent);
  return outline != leaving.end() &&
         enters_cold_part(outline->second, cold.at(name));
}

void ColdParts::join(Routine *routine) const {
  for (const char *suffix : {".cold", " [clone .cold]"}) {
    const auto part = cold.find(routine->name + suffix);
    if (part != cold.end() && joins(part->first))
      join_cold_part(routine, part->second);
  }
  // gcc numbers the cold parts of older releases: NAME.cold.N.
  for (const char *prefix : {".cold.", " [clone .cold."}) {
    const std::string numbered = routine->name + prefix;
    for (auto part = cold.lower_bound(numbered);
         part != cold.end() &&
         part->first.compare(0, numbered.size(), numbered) == 0;
         ++part) {
      std::string parent;
      if (joins(part->first) && cold_part_parent(part->first, &parent) &&
          parent == routine->name)
        join_cold_part(routine, part->second);
    }
  }
}

} // namespace structure

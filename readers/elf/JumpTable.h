// What the jump-table resolver learns of one indirect jump as its parts go:
// the form gives the table's place and entry size, the bound its number of
// entries, the instructions it guards and what it says of the switch's
// value, the entries their targets.
#pragma once

#include "ElfObject.h"

#include <string>
#include <vector>

namespace structure {

namespace elf {

/// A place in the file: a section and an address in it.
struct Place {
  size_t section = 0;
  uint64_t address = 0;
};

/// The address of the global offset table as 32-bit position-independent
/// code computes it: a number, or in an object file the table itself, which
/// relocations name.
struct Got {
  bool symbolic = false;
  uint64_t address = 0;
  bool operator==(const Got &other) const {
    return symbolic == other.symbolic && address == other.address;
  }
};

/// How the resolution of one jump ended.
enum Outcome { Resolved, NoForm, NoBound, BadTable, BadTarget };

struct Table {
  size_t jump = 0;
  Place base;
  uint64_t entries = 0;
  unsigned entry_size = 4;
  /// Entries are offsets from the base (position-independent form), or
  /// from the global offset table `got` (32-bit position-independent form).
  bool relative = false;
  bool got_relative = false;
  Got got;
  /// The bound is the width of a zero-extended byte or word index, no
  /// check: the table ends at the first entry that does not lead to an
  /// instruction of the routine.
  bool width_bound = false;
  /// Indices of the instructions between the bound check and the jump, the
  /// jump included: no case arm may enter them.
  std::vector<size_t> guarded;
  /// The targets in table order, as `RoutineInstruction::table_targets`.
  std::vector<uint64_t> targets;
  /// The instruction indices the targets enter in the routine.
  std::vector<size_t> entered;
  /// What the bound says of the switch, as the `RoutineInstruction` fields
  /// of the same names.
  std::string index;
  bool values_known = false;
  int64_t value_offset = 0;
  bool has_default = false;
  uint64_t default_target = 0;
};

} // namespace elf

} // namespace structure

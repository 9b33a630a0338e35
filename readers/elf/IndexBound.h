// Finding a jump table's index and its bound: the check before the index is
// used that limits it (`cmp` and `ja`/`jae`, an `and` mask, or every edge
// into a join coming out of such a check), the instructions the check
// guards, and what the check says of the switch's value (the register or
// memory it compares, the constant the index was offset by, the
// out-of-range target).
#pragma once

#include "JumpTable.h"
#include "LookBack.h"

#include <vector>

namespace structure {

namespace elf {

/// Finds the bound checks of the jump tables of one routine.
class IndexBound {
public:
  IndexBound(LookBack &back, const Routine &routine)
      : back(back), code(routine.instructions) {}

  /// Looks for the bound check of the index, register family `index` at
  /// `path[from]`, from there on; fills the table's entry count, the
  /// instructions the check guards and the description of the switch.
  /// Without a check, an index zero-extended from a byte or word is
  /// bounded by that width (`width_bound`).
  Outcome find(const std::vector<Step> &path, size_t from, unsigned char index,
               Table *table);

private:
  /// What holds the index while the look-back goes on: a register family
  /// with at least `width` bytes copied, or a memory operand it was loaded
  /// from.
  struct Tracked {
    unsigned char index = 0;
    unsigned width = 4;
    bool in_memory = false;
    Operand memory;
  };
  size_t flag_setter(const std::vector<Step> &path, size_t p);
  size_t bound_check(const std::vector<Step> &path, size_t p,
                     const Tracked &tracked);
  size_t stored_check(const std::vector<Step> &path, size_t p,
                      const Tracked &tracked);
  size_t copied_before(const std::vector<Step> &path, size_t check,
                       unsigned char index, unsigned width,
                       const Operand &compared);
  Outcome join_bound(const std::vector<Step> &path, const Tracked &tracked,
                     Table *table);
  bool zero_extends(const Facts &f) const;
  bool changes(const Facts &f, const Tracked &tracked) const;
  void describe_check(const std::vector<Step> &path, size_t check,
                      Table *table);
  bool value_offset(const std::vector<Step> &path, size_t check,
                    const Operand &compared, int64_t *offset,
                    std::string *source);

  LookBack &back;
  const std::vector<RoutineInstruction> &code;
  /// The path position of the `cmp` that `bound_check` found last.
  size_t check_position = 0;
  /// The first `movzx` of a byte or word into the index found going back
  /// (kNoIndex for none), the entries its width allows, and its source.
  size_t widened_at = kNoIndex;
  uint64_t widened_entries = 0;
  std::string widened_text;
  Outcome find_check(const std::vector<Step> &path, size_t from,
                     unsigned char index, Table *table);
};

/// The same memory operand, register for register.
bool same_memory(const Operand &a, const Operand &b);

/// Whether two memory operands name bytes that cannot overlap.
bool disjoint(const Operand &a, const Operand &b);

/// The text of operand `n` (from 0) of an instruction text: what lies
/// between the mnemonic and the top-level commas.
std::string operand_text(const std::string &instruction, unsigned n);

/// The name of the register of `family` (1 to 16) that is `size` bytes wide.
std::string register_name(unsigned char family, unsigned size);

} // namespace elf

} // namespace structure

// The forms compilers emit for a `switch`, matched from an indirect jump
// back: where the table lies, how large its entries are, and which register
// indexes it; the bound of the index is left to `IndexBound`.
//
//   position-independent   lea B, [rip + T] ... movsxd X, dword ptr [B + I*4]
//                          ... add X, B ... jmp X
//                          entry k: T + the signed 32-bit value at T + 4k
//                          (or mov eax, dword ptr [B + I*4] ... cdqe; and
//                          [B + I*4] may be [B + S], S = I*4 by lea or shl)
//   absolute               jmp qword ptr [I*8 + T] (dword ptr [I*4 + T] in
//                          32-bit code), or mov X, that operand ... jmp X
//                          entry k: the pointer at T + 8k (4k)
//                          (or shl A, 2; add A, T; mov X, [A] ... jmp X)
//   32-bit GOT-relative    call THUNK / add G, _GLOBAL_OFFSET_TABLE_ ...
//                          mov X, dword ptr [G + I*4 + D] ... add X, G
//                          (or add X, dword ptr [G + I*4 + D], X = G;
//                          or add G, X ... jmp G; G also through mov R, G)
//                          ... jmp X
//                          entry k: G + the 32-bit value at G + D + 4k
#pragma once

#include "IndexBound.h"
#include "JumpTable.h"
#include "LookBack.h"
#include "TableEntries.h"

#include <vector>

namespace structure {

namespace elf {

/// Matches the jump-table forms of one routine.
class TableForms {
public:
  TableForms(const ObjectFile &object, LookBack &back, IndexBound &bound,
             TableEntries &entries)
      : object(object), back(back), bound(bound), entries(entries) {}

  /// Matches the indirect jump at instruction `jump` against the forms and
  /// finds its bound: fills everything of `*table` but its targets.
  Outcome match(size_t jump, Table *table);

private:
  Outcome match_relative(const std::vector<Step> &path, size_t add,
                         unsigned char target, Table *table);
  Outcome match_computed(const std::vector<Step> &path, size_t load,
                         const MemoryOperand &element, Table *table);
  Outcome match_got(const std::vector<Step> &path, size_t add,
                    unsigned char target, Table *table);
  bool table_address(const std::vector<Step> &path, size_t from,
                     unsigned char reg, size_t jump, Place *place);
  bool scaled_index(const std::vector<Step> &path, size_t from,
                    unsigned char reg, unsigned char *index,
                    size_t *index_from);
  bool relative_element(const std::vector<Step> &path, size_t load,
                        const MemoryOperand &element, size_t jump, Place *place,
                        unsigned char *index, size_t *index_from);
  bool got_setup(size_t add, unsigned char reg, Got *got);
  size_t spilled_at(const std::vector<Step> &path, size_t load);
  bool holds_got(const std::vector<Step> &path, size_t from, unsigned char reg,
                 size_t jump, Got *got);
  bool is_table_operand(const Operand &operand) const;
  bool is_table_lea(const Facts &lea, unsigned char base) const;
  Place lea_place(const Facts &lea) const;
  Place absolute_place(const Facts &f, const Operand &operand) const;

  const ObjectFile &object;
  LookBack &back;
  IndexBound &bound;
  TableEntries &entries;
};

} // namespace elf

} // namespace structure

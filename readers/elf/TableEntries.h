// Reading and checking a jump table: where a table or a relocated operand
// lies in the file, the entries of a table, and whether each target is an
// instruction the table may lead to.
#pragma once

#include "Decoder.h"
#include "JumpTable.h"

#include <map>
#include <utility>
#include <vector>

namespace structure {

namespace elf {

/// The places and entries of the jump tables of one routine.
class TableEntries {
public:
  /// For the routine `entry` of `object`, whose instruction addresses are
  /// `addresses` (ascending).
  TableEntries(const ObjectFile &object, const RoutineEntry &entry,
               Decoder &decoder, const std::vector<uint64_t> &addresses);

  /// In an object file, the place that the relocation in the bytes of the
  /// instruction at `address` (`size` bytes) names: against a symbol S with
  /// addend A, S + A, plus for a rip-relative operand the distance from the
  /// relocated field to the end of the instruction; a place in no section
  /// when the relocation does not fit or is missing. False in other files
  /// (the operand's own value is the address).
  bool relocated_place(uint64_t address, unsigned size, bool pc_relative,
                       Place *place) const;

  /// Whether a relocation applies within the instruction at `address`
  /// (`size` bytes).
  bool has_relocation(uint64_t address, unsigned size) const;

  /// Where the call at `address` (`size` bytes, direct operand `direct`)
  /// goes: in an object file through the relocation in its bytes when it
  /// has one.
  bool call_target(uint64_t address, unsigned size, uint64_t direct,
                   Place *target) const;

  /// Whether the code at `place` is a thunk that loads register family
  /// `reg` with its return address: `mov R, dword ptr [esp]`, `ret`.
  bool is_pc_thunk(const Place &place, unsigned char reg);

  /// The address of the global offset table that `add R, imm` at `address`
  /// (`size` bytes) computes when R held `returned`: `returned + imm`, or in
  /// an object file the table itself when the immediate's relocation is
  /// against `_GLOBAL_OFFSET_TABLE_` relative to `returned`.
  bool got_address(uint64_t address, unsigned size, uint64_t returned,
                   uint64_t imm, Got *got) const;

  /// The place of a table that the instruction at `address` (`size` bytes)
  /// reads at `got` + `disp`: in an object file through the `@GOTOFF`
  /// relocation of the displacement.
  bool got_relative_place(uint64_t address, unsigned size, const Got &got,
                          uint64_t disp, Place *place) const;

  /// Reads the table's entries into its targets and the instructions they
  /// enter: BadTable when the table lies outside the file's data or is too
  /// long, BadTarget when a target is not an instruction of the routine or
  /// lies on no instruction boundary outside it.
  Outcome read_targets(Table *table);

private:
  bool read_entry(const Table &table, uint64_t k, Place *target) const;
  bool data_holds(const Place &place, uint64_t size,
                  size_t *section_index) const;
  bool on_instruction_boundary(const Place &place);
  bool inside_routine(const Place &target) const;

  const ObjectFile &object;
  const RoutineEntry &entry;
  const Section &section;
  Decoder &decoder;
  const std::vector<uint64_t> &addresses;
};

} // namespace elf

} // namespace structure

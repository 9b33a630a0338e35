// Reading and checking a jump table: where a table or a relocated operand
// lies in the file, the entries of a table, and whether each target is an
// instruction the table may lead to.
#pragma once

#include "Decoder.h"
#include "JumpTable.h"

#include <map>
#include <utility>
#include <vector>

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

  const ObjectFile &object;
  const RoutineEntry &entry;
  const Section &section;
  Decoder &decoder;
  const std::vector<uint64_t> &addresses;
  /// Instruction boundaries of code outside the routine, per section and
  /// chunk start.
  std::map<std::pair<size_t, uint64_t>, std::vector<uint64_t>> boundaries;
};

} // namespace elf

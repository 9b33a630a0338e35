// Where the routines of one ELF object lie: the function symbols of its code
// sections, and the routines discovery finds in the code they leave
// uncovered.
#pragma once

#include "ElfObject.h"

#include <cstddef>
#include <vector>

namespace structure {

namespace elf {

class Decoder;

/// Appends to `*routines` the routines of `object` (the object at
/// `object_index` of the reader), section by section in section header order
/// and by address within a section, a symbol's routine before a discovered
/// one of the same start. A function symbol with a size ends at its start
/// plus its size; one of size 0 at the next address where a symbol of its
/// section or an FDE begins. Every routine ends at its section's end at the
/// latest, and a range of nothing but skipped zeros is no routine.
void list_routines(const ObjectFile &object, size_t object_index,
                   Decoder &decoder, std::vector<RoutineEntry> *routines);

/// Whether [start, end) of `section` holds an instruction that objdump would
/// show (anything but a run of zeros it skips).
bool has_instructions(const Section &section, uint64_t start, uint64_t end);

} // namespace elf

} // namespace structure

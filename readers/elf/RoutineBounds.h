// Where the routines of one ELF object lie: which symbols are routines, and
// the address range each covers.
#pragma once

#include "ElfObject.h"

#include <cstddef>
#include <vector>

namespace elf {

/// Appends to `*routines` the routines of `object` (the object at
/// `object_index` of the reader), section by section in section header order
/// and by address within a section.
void list_routines(const ObjectFile &object, size_t object_index,
                   std::vector<RoutineEntry> *routines);

} // namespace elf

// Routines that no symbol gives: found in the code that no function
// symbol's range covers, from the starts of the `.eh_frame` FDEs (with their
// lengths), the entry point, and the targets of direct calls. A routine
// found so is named after a symbol that begins at its start, or else `sub_`
// and its start in lower-case hexadecimal.
#pragma once

#include "ElfObject.h"

#include <cstddef>
#include <vector>

namespace structure {

namespace elf {

class Decoder;

/// The routines of `object` (the object at `object_index` of the reader)
/// that start in code none of `symbol_routines` (its routines from symbols)
/// or other sized symbols cover, in section order and by address. The PLT
/// sections hold stubs, no routines. Each ends at its FDE's end, the next
/// routine, the next sized symbol or the section's end, whichever comes
/// first; one without an FDE also at the next symbol. Cost: a scan of the
/// code sections' bytes for calls, and the decoding of the routines that
/// hold a call whose target lies outside every routine known from symbols
/// and FDEs.
std::vector<RoutineEntry>
discover_routines(const ObjectFile &object, size_t object_index,
                  const std::vector<RoutineEntry> &symbol_routines,
                  Decoder &decoder);

/// Whether `name` is the name of one of the sections of stubs that call
/// through the GOT (`.plt`, `.plt.sec`, `.plt.got`).
bool is_plt_section_name(const string &name);

} // namespace elf

} // namespace structure

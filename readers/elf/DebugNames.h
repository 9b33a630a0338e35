// What an object's debug information says about its functions: the names of
// those marked never to return (`DW_AT_noreturn`), declarations of external
// functions included, read with elfutils' libdw.
#pragma once

#include <libelf.h>

#include <string>
#include <vector>

namespace structure {

namespace elf {

/// Appends to `*names` the name of every subprogram of `elf`'s DWARF that
/// carries `DW_AT_noreturn` (its linkage name when it has one, else its
/// name), in the order of the debug information. An object without debug
/// information, or whose debug information libdw cannot read, adds nothing.
void collect_noreturn_names(Elf *elf, std::vector<std::string> *names);

} // namespace elf

} // namespace structure

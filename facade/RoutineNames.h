// The names routines are shown and selected by: `functions` values (a
// name, or `0x` and a start address), demangling, and the names a list
// gives.
#pragma once

#include "ReadContext.h"
#include "Structure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace structure {

/// The address that a `functions` value names: `0x` and one to sixteen
/// hexadecimal digits; false for any other value (a name).
bool parse_start_address(const std::string &value, uint64_t *address);

/// Whether the routine `name` that starts at `address` is one the read
/// delivers: every routine without `functions`, else those it names.
bool is_wanted(const ReadOptions &options, const std::string &name,
               uint64_t address);

/// The name a routine is shown and selected by: as the input writes it, or
/// demangled with `demangle`. Names that are no C++ names, do not demangle,
/// or are longer than 4,096 characters (the demangler recurses on their
/// nesting) stay as they are.
std::string shown_name(const std::string &name, const ReadOptions &options);

/// Whether every `functions` value selects one of the routines `names`
/// (starting at `addresses`); otherwise keeps the error line for the first
/// that selects none.
bool functions_found(const std::vector<std::string> &names,
                     const std::vector<uint64_t> &addresses,
                     const std::string &file, ReadContext &context);

/// A list: the wanted names of `names` go to the result.
int list_names(const std::vector<std::string> &names,
               const std::vector<uint64_t> &addresses, ReadContext &context);

} // namespace structure

// The names routines are shown and selected by: `functions` values (a name
// as shown or as the input writes it, or `0x` and an address that a routine
// starts at or holds), demangling, and the names a list gives.
#pragma once

#include "ReadContext.h"
#include "Structure.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace structure {

/// The address that a `functions` value names: `0x` and one to sixteen
/// hexadecimal digits; false for any other value (a name).
bool parse_start_address(const std::string &value, uint64_t *address);

/// `name` demangled, when it is a C++ name (`_Z...`, with a `*` before it or
/// a suffix such as `@plt` or `+0x28` kept as it is) that demangles and is
/// at most 4,096 characters long (the demangler recurses on their nesting);
/// else `name`.
std::string demangled(const std::string &name);

/// The name a routine is shown and selected by: as the input writes it, or
/// demangled with `demangle`.
std::string shown_name(const std::string &name, const ReadOptions &options);

/// What a selection knows of one routine: its shown name, its name as the
/// input writes it, and the addresses it spans, [start, end).
struct RoutineKey {
  std::string name;
  std::string symbol;
  uint64_t start = 0;
  uint64_t end = 0;
};

/// The routines that the `functions` values select. A value selects the
/// routines with that name (shown or written), or else, as an address,
/// those starting there, or else those holding it.
class Selection {
public:
  explicit Selection(const ReadOptions &options) : options(options) {}
  /// Resolves every value against `routines`, all of the file; false, with
  /// the error line kept, for the first that selects none.
  bool resolve(const std::vector<RoutineKey> &routines, const std::string &file,
               ReadContext &context);
  /// Whether the routine is selected: every routine without `functions`.
  bool wanted(const RoutineKey &routine) const;

private:
  const ReadOptions &options;
  std::set<std::string> names;
  std::set<uint64_t> starts;
  std::vector<uint64_t> held;
};

/// A list: the shown names of the selected `routines` go to the result.
int list_names(const std::vector<RoutineKey> &routines,
               const Selection &selection, ReadContext &context);

} // namespace structure

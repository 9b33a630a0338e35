// Routine names: selection, demangling, lists.
#include "RoutineNames.h"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>

namespace structure {

// Turns the `functions` values into a selection and tests routines against it.
// `Selection::resolve` sorts each value into a name, a start address or a held address, and
// `wanted` then accepts a routine that matches one of them. With values given, `resolve` therefore
// has to run before `wanted`.
bool parse_start_address(const std::string &value, uint64_t *address) {
  if (value.size() < 3 || value.size() > 18 || value[0] != '0' ||
      (value[1] != 'x' && value[1] != 'X'))
    return false;
  uint64_t result = 0;
  for (std::size_t i = 2; i < value.size(); ++i) {
    const char c = value[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Sixteen digits at most fill the 64 bits, so no digit is shifted out. For `0x1f`, 1 becomes 1
    // * 16 + 15 = 31.
    result = result << 4 | digit;
  }
  *address = result;
  return true;
}

std::string demangled(const std::string &name) {
  // A shown callee may read `*NAME+0x28`: the symbol is the run of the
  // characters a mangled name consists of, after any `*`.
  const std::size_t begin = name.compare(0, 1, "*") == 0 ? 1 : 0;
  if (name.compare(begin, 2, "_Z") != 0 || name.size() > 4096)
    return name;
  std::size_t end = begin;
  while (end < name.size() &&
         (std::isalnum(static_cast<unsigned char>(name[end])) ||
          name[end] == '_' || name[end] == '.' || name[end] == '$'))
    ++end;
  // For `*_Z3foov+0x28` the run stops at `+`, so `_Z3foov` is demangled to `foo()` and the result
  // is `*foo()+0x28`.
  const std::string symbol = name.substr(begin, end - begin);
  int status = 0;
  char *text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  // A symbol that does not demangle is put back unchanged, which gives `name` again.
  std::string result = status == 0 && text != nullptr ? text : symbol;
  // The demangler allocates its result with malloc; freeing null does nothing.
  std::free(text);
  return name.substr(0, begin) + result + name.substr(end);
}

std::string shown_name(const std::string &name, const ReadOptions &options) {
  return options.demangle ? demangled(name) : name;
}

bool Selection::resolve(const std::vector<RoutineKey> &routines,
                        const std::string &file, ReadContext &context) {
  for (const std::string &value : options.functions) {
    bool named = false;
    for (const RoutineKey &routine : routines)
      named = named || routine.name == value || routine.symbol == value;
    // A name wins over an address, so a routine called `0x10` is selected by that name.
    if (named) {
      names.insert(value);
      continue;
    }
    uint64_t address = 0;
    if (!parse_start_address(value, &address)) {
      context.fail("structure: no routine named '" + value + "' in '" + file +
                   "'");
      return false;
    }
    bool starts_there = false;
    bool holds_it = false;
    for (const RoutineKey &routine : routines) {
      starts_there = starts_there || routine.start == address;
      holds_it =
          holds_it || (routine.start <= address && address < routine.end);
    }
    // An exact start wins over a range: with routines [0x10, 0x30) and [0x20, 0x28), `0x20`
    // selects only the second, while `0x18` is held by the first.
    if (starts_there) {
      starts.insert(address);
    } else if (holds_it) {
      held.push_back(address);
    } else {
      context.fail("structure: no routine named, starting at or holding '" +
                   value + "' in '" + file + "'");
      return false;
    }
  }
  return true;
}

bool Selection::wanted(const RoutineKey &routine) const {
  if (options.functions.empty())
    return true;
  if (names.count(routine.name) != 0 || names.count(routine.symbol) != 0 ||
      starts.count(routine.start) != 0)
    return true;
  // The end is exclusive, as in `resolve`, so an address equal to `end` does not match.
  for (uint64_t address : held)
    if (routine.start <= address && address < routine.end)
      return true;
  return false;
}

// Names keep the order of `routines`, and repeated names stay repeated.
int list_names(const std::vector<RoutineKey> &routines,
               const Selection &selection, ReadContext &context) {
  for (const RoutineKey &routine : routines)
    if (selection.wanted(routine))
      context.result.names.push_back(routine.name);
  return kStatusReported;
}

} // namespace structure

// Routine names: selection, demangling, lists.
#include "RoutineNames.h"

#include <cstdlib>
#include <cxxabi.h>
#include <set>

namespace structure {

namespace {

/// Whether `--function` value `wanted` selects the routine `name` that
/// starts at `address`: by its name, or by its start address.
bool selects(const std::string &wanted, const std::string &name,
             uint64_t address) {
  if (wanted == name)
    return true;
  uint64_t start = 0;
  return parse_start_address(wanted, &start) && start == address;
}

} // namespace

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
    result = result << 4 | digit;
  }
  *address = result;
  return true;
}

bool is_wanted(const ReadOptions &options, const std::string &name,
               uint64_t address) {
  if (options.functions.empty())
    return true;
  for (const std::string &wanted : options.functions)
    if (selects(wanted, name, address))
      return true;
  return false;
}

std::string shown_name(const std::string &name, const ReadOptions &options) {
  if (!options.demangle || name.compare(0, 2, "_Z") != 0 || name.size() > 4096)
    return name;
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : name;
  std::free(text);
  return result;
}

bool functions_found(const std::vector<std::string> &names,
                     const std::vector<uint64_t> &addresses,
                     const std::string &file, ReadContext &context) {
  const std::set<std::string> known(names.begin(), names.end());
  const std::set<uint64_t> starts(addresses.begin(), addresses.end());
  for (const std::string &wanted : context.options.functions) {
    if (known.count(wanted) != 0)
      continue;
    uint64_t address = 0;
    if (!parse_start_address(wanted, &address)) {
      context.fail("structure: no routine named '" + wanted + "' in '" + file +
                   "'");
      return false;
    }
    if (starts.count(address) == 0) {
      context.fail("structure: no routine named or starting at '" + wanted +
                   "' in '" + file + "'");
      return false;
    }
  }
  return true;
}

int list_names(const std::vector<std::string> &names,
               const std::vector<uint64_t> &addresses, ReadContext &context) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (is_wanted(context.options, names[i], addresses[i]))
      context.result.names.push_back(names[i]);
  return kStatusReported;
}

} // namespace structure

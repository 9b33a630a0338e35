// The routines of an ELF object: each function symbol defined in a code
// section runs from its address to the next address where a symbol of its
// section begins, or the section's end; a range of nothing but skipped zeros
// is no routine.
#include "RoutineBounds.h"

#include <algorithm>
#include <utility>

namespace elf {

namespace {

bool has_instructions(const Section &section, uint64_t start, uint64_t end) {
  if (start >= end)
    return false;
  const uint64_t from = start - section.address;
  const uint64_t to = end - section.address;
  return zeros_skipped(section.bytes, from, to) != to - from;
}

} // namespace

void list_routines(const ObjectFile &object, size_t object_index,
                   std::vector<RoutineEntry> *routines) {
  std::vector<std::pair<size_t, size_t>> order; // (section, symbol index)
  for (size_t i = 0; i < object.symbols.size(); ++i) {
    const Symbol &symbol = object.symbols[i];
    if (symbol.type != STT_FUNC || symbol.section == 0)
      continue;
    const Section &section = object.sections[symbol.section];
    if (!section.is_code || symbol.value < section.address ||
        symbol.value >= section.address + section.size)
      continue;
    order.emplace_back(symbol.section, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::pair<size_t, size_t> &a,
                       const std::pair<size_t, size_t> &b) {
                     if (a.first != b.first)
                       return a.first < b.first;
                     return object.symbols[a.second].value <
                            object.symbols[b.second].value;
                   });
  for (const auto &[section_index, symbol_index] : order) {
    const Symbol &symbol = object.symbols[symbol_index];
    const Section &section = object.sections[section_index];
    const std::vector<uint64_t> &starts = object.boundaries[section_index];
    auto next = std::upper_bound(starts.begin(), starts.end(), symbol.value);
    uint64_t end = section.address + section.size;
    if (next != starts.end() && *next < end)
      end = *next;
    if (!has_instructions(section, symbol.value, end))
      continue;
    RoutineEntry entry;
    entry.object = object_index;
    entry.section = section_index;
    entry.name = symbol.name;
    entry.start = symbol.value;
    entry.end = end;
    routines->push_back(std::move(entry));
  }
}

} // namespace elf

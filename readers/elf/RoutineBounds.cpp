// The routines of an ELF object: each function symbol defined in a code
// section, bounded by its size or, without one, by the next symbol; then the
// routines that discovery finds in the code left over.
#include "RoutineBounds.h"

#include "Discovery.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace structure {

namespace elf {

bool has_instructions(const Section &section, uint64_t start, uint64_t end) {
  if (start >= end)
    return false;
  const uint64_t from = start - section.address;
  const uint64_t to = end - section.address;
  return zeros_skipped(section.bytes, from, to) != to - from;
}

namespace {

/// Where the routine of `symbol`, in `section`, ends: at its size, or
/// without one at the next symbol or FDE start (an FDE starts a function, so
/// that a symbol without a size does not swallow the functions after it).
uint64_t symbol_routine_end(const ObjectFile &object, const Symbol &symbol,
                            const Section &section,
                            const std::vector<uint64_t> &frame_starts) {
  const uint64_t section_end = section.address + section.size;
  if (symbol.size != 0)
    return symbol.size < section_end - symbol.value ? symbol.value + symbol.size
                                                    : section_end;
  uint64_t end = section_end;
  const std::vector<uint64_t> &starts = object.boundaries[symbol.section];
  auto next = std::upper_bound(starts.begin(), starts.end(), symbol.value);
  if (next != starts.end() && *next < end)
    end = *next;
  auto frame =
      std::upper_bound(frame_starts.begin(), frame_starts.end(), symbol.value);
  if (frame != frame_starts.end() && *frame < end)
    end = *frame;
  return end;
}

/// The routines of the function symbols, in section order and by address.
std::vector<RoutineEntry> symbol_routines(const ObjectFile &object,
                                          size_t object_index) {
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
  std::vector<uint64_t> frame_starts;
  for (const FrameRange &frame : object.frames)
    frame_starts.push_back(frame.start);
  std::sort(frame_starts.begin(), frame_starts.end());
  std::vector<RoutineEntry> routines;
  for (const auto &[section_index, symbol_index] : order) {
    const Symbol &symbol = object.symbols[symbol_index];
    const Section &section = object.sections[section_index];
    const uint64_t end =
        symbol_routine_end(object, symbol, section, frame_starts);
    if (!has_instructions(section, symbol.value, end))
      continue;
    RoutineEntry entry;
    entry.object = object_index;
    entry.section = section_index;
    entry.name = symbol.name;
    entry.start = symbol.value;
    entry.end = end;
    routines.push_back(std::move(entry));
  }
  return routines;
}

bool placed_before(const RoutineEntry &a, const RoutineEntry &b) {
  if (a.section != b.section)
    return a.section < b.section;
  return a.start < b.start;
}

} // namespace

void list_routines(const ObjectFile &object, size_t object_index,
                   Decoder &decoder, std::vector<RoutineEntry> *routines) {
  std::vector<RoutineEntry> named = symbol_routines(object, object_index);
  std::vector<RoutineEntry> found =
      discover_routines(object, object_index, named, decoder);
  std::merge(std::make_move_iterator(named.begin()),
             std::make_move_iterator(named.end()),
             std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()),
             std::back_inserter(*routines), placed_before);
}

} // namespace elf

} // namespace structure

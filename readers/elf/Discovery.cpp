// Function discovery: the starts of routines that no function symbol gives,
// gathered into one ordered map (so that the result never depends on the
// order sources are read in), then bounded by what follows them.
#include "Discovery.h"

#include "Decoder.h"
#include "ObjectLoader.h"
#include "RoutineBounds.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

namespace elf {

bool is_plt_section_name(const string &name) {
  return name == ".plt" || name == ".plt.sec" || name == ".plt.got";
}

namespace {

struct Interval {
  uint64_t start = 0;
  uint64_t end = 0;
};

/// The code already taken, per section: merged, sorted intervals.
class Coverage {
public:
  explicit Coverage(size_t sections) : taken(sections) {}

  void add(size_t section, uint64_t start, uint64_t end) {
    if (start < end)
      taken[section].push_back({start, end});
  }

  /// Sorts and merges what `add` gathered; call before the queries.
  void settle() {
    for (std::vector<Interval> &list : taken) {
      std::sort(list.begin(), list.end(),
                [](const Interval &a, const Interval &b) {
                  return a.start < b.start;
                });
      std::vector<Interval> merged;
      for (const Interval &interval : list) {
        if (!merged.empty() && interval.start <= merged.back().end)
          merged.back().end = std::max(merged.back().end, interval.end);
        else
          merged.push_back(interval);
      }
      list = std::move(merged);
    }
  }

  bool covers(size_t section, uint64_t address) const {
    const std::vector<Interval> &list = taken[section];
    auto after = std::upper_bound(
        list.begin(), list.end(), address,
        [](uint64_t a, const Interval &i) { return a < i.start; });
    return after != list.begin() && address < std::prev(after)->end;
  }

  /// The start of the first interval after `address`, or kNoAddress.
  uint64_t next_start(size_t section, uint64_t address) const {
    const std::vector<Interval> &list = taken[section];
    auto after = std::upper_bound(
        list.begin(), list.end(), address,
        [](uint64_t a, const Interval &i) { return a < i.start; });
    return after == list.end() ? kNoAddress : after->start;
  }

  const std::vector<Interval> &of(size_t section) const {
    return taken[section];
  }

private:
  std::vector<std::vector<Interval>> taken;
};

bool is_discoverable(const Section &section) {
  return section.is_code && !is_plt_section_name(section.name);
}

/// The section of an executable or library whose code holds `address`, or 0.
size_t code_section_of(const ObjectFile &object, uint64_t address) {
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &section = object.sections[i];
    if (is_discoverable(section) && address >= section.address &&
        address - section.address < section.size)
      return i;
  }
  return 0;
}

/// What symbols cover: their routines, and every other symbol with a size
/// in code (an IFUNC resolver, data placed among the code).
Coverage symbol_coverage(const ObjectFile &object,
                         const std::vector<RoutineEntry> &symbol_routines) {
  Coverage coverage(object.sections.size());
  for (const RoutineEntry &routine : symbol_routines)
    coverage.add(routine.section, routine.start, routine.end);
  for (const Symbol &symbol : object.symbols) {
    if (symbol.size == 0 || symbol.section == 0 || symbol.type == STT_SECTION ||
        symbol.type == STT_FILE)
      continue;
    const Section &section = object.sections[symbol.section];
    if (!section.is_code || symbol.value < section.address)
      continue;
    const uint64_t end = section.address + section.size;
    if (symbol.value >= end)
      continue;
    coverage.add(symbol.section, symbol.value,
                 symbol.size < end - symbol.value ? symbol.value + symbol.size
                                                  : end);
  }
  coverage.settle();
  return coverage;
}

bool is_padding_instruction(unsigned id) {
  return id == X86_INS_NOP || id == X86_INS_INT3;
}

/// Whether [start, end) of `section` holds anything but padding: no-ops,
/// `int3` and the zero runs objdump skips.
bool holds_code(Decoder &decoder, const Section &section, uint64_t start,
                uint64_t end) {
  bool code = false;
  decode_range(decoder, section, start, end,
               [&](uint64_t, uint64_t, bool decoded) {
                 if (!decoded || !is_padding_instruction(decoder.current().id))
                   code = true;
               });
  return code;
}

/// Whether an instruction at `address` of `section` could begin a routine:
/// it decodes, and is no padding.
bool starts_code(Decoder &decoder, const Section &section, uint64_t address) {
  const uint64_t offset = address - section.address;
  if (zeros_skipped(section.bytes, offset, section.size) != 0)
    return false;
  return decoder.decode(section.bytes + offset, section.size - offset,
                        address) &&
         !is_padding_instruction(decoder.current().id);
}

/// Whether some code of the discoverable sections lies outside `taken`.
bool has_uncovered_code(const ObjectFile &object, const Coverage &taken,
                        Decoder &decoder) {
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &section = object.sections[i];
    if (!is_discoverable(section))
      continue;
    uint64_t from = section.address;
    const uint64_t end = section.address + section.size;
    for (const Interval &interval : taken.of(i)) {
      if (from < interval.start &&
          holds_code(decoder, section, from, std::min(interval.start, end)))
        return true;
      from = std::max(from, interval.end);
    }
    if (from < end && holds_code(decoder, section, from, end))
      return true;
  }
  return false;
}

/// The start of a discovered routine and, from an FDE, its length (0: none).
using Starts = std::map<std::pair<size_t, uint64_t>, uint64_t>;

void add_start(Starts *starts, size_t section, uint64_t address,
               uint64_t length) {
  auto [at, added] = starts->emplace(std::make_pair(section, address), length);
  if (!added && at->second == 0)
    at->second = length;
}

/// The targets of the direct calls without relocation in the discoverable
/// sections that land on code outside `taken`.
void add_call_targets(const ObjectFile &object, const Coverage &taken,
                      Decoder &decoder, Starts *starts) {
  std::vector<std::pair<size_t, uint64_t>> targets;
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &section = object.sections[i];
    if (!is_discoverable(section))
      continue;
    const std::vector<Relocation> &relocations = object.relocations[i];
    decode_range(
        decoder, section, section.address, section.address + section.size,
        [&](uint64_t address, uint64_t size, bool decoded) {
          const cs_insn &insn = decoder.current();
          if (!decoded || insn.id != X86_INS_CALL || size < 5 ||
              insn.bytes[size - 5] != 0xe8)
            return;
          const uint64_t offset = address - section.address;
          const auto relocated = relocations_within(relocations, offset, size);
          if (relocated.first != relocated.second)
            return;
          uint32_t displacement = 0;
          for (unsigned b = 0; b < 4; ++b)
            displacement |= uint32_t(insn.bytes[size - 4 + b]) << (8 * b);
          uint64_t target =
              address + size +
              static_cast<uint64_t>(int64_t(int32_t(displacement)));
          if (!object.code64)
            target &= 0xffffffffu;
          targets.emplace_back(i, target);
        });
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (auto [from_section, target] : targets) {
    // In an object file each section has its own addresses: a call without
    // relocation stays in its section.
    const size_t section =
        object.relocatable ? from_section : code_section_of(object, target);
    if (section == 0)
      continue;
    const Section &code = object.sections[section];
    if (target < code.address || target - code.address >= code.size ||
        taken.covers(section, target) || !starts_code(decoder, code, target))
      continue;
    add_start(starts, section, target, 0);
  }
}

string discovered_name(const ObjectFile &object, size_t section,
                       uint64_t start) {
  if (const string *name = name_at(object, section, start))
    return *name;
  static const char digits[] = "0123456789abcdef";
  string hex;
  do {
    hex.insert(hex.begin(), digits[start & 15]);
    start >>= 4;
  } while (start != 0);
  return "sub_" + hex;
}

/// Where the discovered routine at `start` ends.
uint64_t discovered_end(const ObjectFile &object, const Coverage &symbols,
                        const Starts &starts, size_t section, uint64_t start,
                        uint64_t length) {
  const Section &code = object.sections[section];
  uint64_t end = code.address + code.size;
  if (length != 0 && length < end - start)
    end = start + length;
  auto next = starts.upper_bound({section, start});
  if (next != starts.end() && next->first.first == section)
    end = std::min(end, next->first.second);
  end = std::min(end, symbols.next_start(section, start));
  if (length == 0) {
    const std::vector<uint64_t> &bounds = object.boundaries[section];
    auto after = std::upper_bound(bounds.begin(), bounds.end(), start);
    if (after != bounds.end())
      end = std::min(end, *after);
  }
  return end;
}

} // namespace

std::vector<RoutineEntry>
discover_routines(const ObjectFile &object, size_t object_index,
                  const std::vector<RoutineEntry> &symbol_routines,
                  Decoder &decoder) {
  const Coverage symbols = symbol_coverage(object, symbol_routines);
  Starts starts;
  for (const FrameRange &frame : object.frames) {
    const size_t section = code_section_of(object, frame.start);
    if (section != 0 && !symbols.covers(section, frame.start))
      add_start(&starts, section, frame.start, frame.length);
  }
  if (object.entry_point != kNoAddress) {
    const size_t section = code_section_of(object, object.entry_point);
    if (section != 0 && !symbols.covers(section, object.entry_point))
      add_start(&starts, section, object.entry_point, 0);
  }

  // Calls may only start routines where neither a symbol nor an FDE says
  // there is one already.
  Coverage known = symbols;
  for (const auto &[place, length] : starts) {
    const Section &code = object.sections[place.first];
    const uint64_t left = code.address + code.size - place.second;
    if (length != 0)
      known.add(place.first, place.second,
                place.second + std::min(length, left));
  }
  known.settle();
  if (has_uncovered_code(object, known, decoder))
    add_call_targets(object, known, decoder, &starts);

  std::vector<RoutineEntry> routines;
  for (const auto &[place, length] : starts) {
    const auto [section, start] = place;
    const uint64_t end =
        discovered_end(object, symbols, starts, section, start, length);
    if (!has_instructions(object.sections[section], start, end))
      continue;
    RoutineEntry entry;
    entry.object = object_index;
    entry.section = section;
    entry.name = discovered_name(object, section, start);
    entry.start = start;
    entry.end = end;
    routines.push_back(std::move(entry));
  }
  return routines;
}

} // namespace elf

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

namespace structure {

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

/// The discoverable sections by address, for finding a target's section.
class CodeMap {
public:
  explicit CodeMap(const ObjectFile &object) {
    for (size_t i = 1; i < object.sections.size(); ++i) {
      const Section &section = object.sections[i];
      if (is_discoverable(section))
        spans.push_back({section.address, section.address + section.size, i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.start < b.start; });
  }

  /// The section that holds `address`, or 0.
  size_t section_of(uint64_t address) const {
    auto after =
        std::upper_bound(spans.begin(), spans.end(), address,
                         [](uint64_t a, const Span &s) { return a < s.start; });
    if (after == spans.begin())
      return 0;
    --after;
    return address < after->end ? after->index : 0;
  }

private:
  struct Span {
    uint64_t start, end;
    size_t index;
  };
  std::vector<Span> spans;
};

/// What the routines from symbols cover.
Coverage routine_coverage(const ObjectFile &object,
                          const std::vector<RoutineEntry> &symbol_routines) {
  Coverage coverage(object.sections.size());
  for (const RoutineEntry &routine : symbol_routines)
    coverage.add(routine.section, routine.start, routine.end);
  coverage.settle();
  return coverage;
}

/// What symbols cover: their routines, and every other symbol with a size
/// in code (an IFUNC resolver, data placed among the code, a function of
/// hand-written assembly typed as no function). An FDE may start a routine
/// in such a symbol's range, a call may not.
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

bool is_padding_instruction(ZydisMnemonic id) {
  return id == ZYDIS_MNEMONIC_NOP || id == ZYDIS_MNEMONIC_INT3;
}

/// Whether an instruction at `address` of `section` could begin a routine:
/// it decodes, and is no padding.
bool starts_code(Decoder &decoder, const Section &section, uint64_t address) {
  const uint64_t offset = address - section.address;
  if (zeros_skipped(section.bytes, offset, section.size) != 0)
    return false;
  return decoder.decode(section.bytes + offset, section.size - offset,
                        address) &&
         !is_padding_instruction(decoder.mnemonic());
}

/// The start of a discovered routine and, from an FDE, its length (0: none).
using Starts = std::map<std::pair<size_t, uint64_t>, uint64_t>;

void add_start(Starts *starts, size_t section, uint64_t address,
               uint64_t length) {
  auto [at, added] = starts->emplace(std::make_pair(section, address), length);
  if (!added && at->second == 0)
    at->second = length;
}

/// A `call rel32` that the bytes suggest: the address just past it, and the
/// place its target lies.
struct CallSite {
  uint64_t anchor = 0;
  uint64_t after = 0;
  size_t target_section = 0;
  uint64_t target = 0;
};

/// Where decoding may begin for code of `section`: the starts of the routines
/// known and of the stretches between them, sorted.
std::vector<uint64_t> decoding_anchors(const Section &section, size_t index,
                                       const Coverage &known,
                                       const std::vector<RoutineEntry> &named,
                                       const Starts &starts) {
  std::vector<uint64_t> anchors{section.address};
  for (const Interval &interval : known.of(index)) {
    anchors.push_back(interval.start);
    anchors.push_back(interval.end);
  }
  // The routines from symbols come in section order.
  auto first = std::partition_point(
      named.begin(), named.end(),
      [&](const RoutineEntry &r) { return r.section < index; });
  for (auto at = first; at != named.end() && at->section == index; ++at)
    anchors.push_back(at->start);
  for (auto at = starts.lower_bound({index, 0});
       at != starts.end() && at->first.first == index; ++at)
    anchors.push_back(at->first.second);
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  return anchors;
}

/// The `call rel32` byte patterns of `section` without relocation whose
/// target lands in a discoverable section outside `known`. Scanning the
/// bytes first keeps the decoding to the few routines that hold one.
std::vector<CallSite> candidate_calls(const ObjectFile &object, size_t index,
                                      const CodeMap &code,
                                      const Coverage &known) {
  const Section &section = object.sections[index];
  const std::vector<Relocation> &relocations = object.relocations[index];
  std::vector<CallSite> sites;
  for (uint64_t offset = 0; section.size >= 5 && offset <= section.size - 5;
       ++offset) {
    if (section.bytes[offset] != 0xe8)
      continue;
    uint32_t displacement = 0;
    for (unsigned b = 0; b < 4; ++b)
      displacement |= uint32_t(section.bytes[offset + 1 + b]) << (8 * b);
    const uint64_t after = section.address + offset + 5;
    uint64_t target =
        after + static_cast<uint64_t>(int64_t(int32_t(displacement)));
    if (!object.code64)
      target &= 0xffffffffu;
    // In an object file each section has its own addresses: a call without
    // relocation stays in its section.
    const size_t target_section =
        object.relocatable ? index : code.section_of(target);
    if (target_section == 0 || known.covers(target_section, target))
      continue;
    const Section &to = object.sections[target_section];
    if (target < to.address || target - to.address >= to.size)
      continue;
    const auto relocated = relocations_within(relocations, offset, 5);
    if (relocated.first != relocated.second)
      continue;
    CallSite site;
    site.after = after;
    site.target_section = target_section;
    site.target = target;
    sites.push_back(site);
  }
  return sites;
}

/// Keeps of `sites` (in `section`) the calls that decoding from their
/// anchors confirms as instructions.
std::vector<CallSite> confirmed_calls(Decoder &decoder, const Section &section,
                                      const std::vector<uint64_t> &anchors,
                                      std::vector<CallSite> sites) {
  for (CallSite &site : sites)
    site.anchor = *std::prev(
        std::upper_bound(anchors.begin(), anchors.end(), site.after - 5));
  std::stable_sort(
      sites.begin(), sites.end(),
      [](const CallSite &a, const CallSite &b) { return a.anchor < b.anchor; });
  std::vector<CallSite> confirmed;
  for (size_t first = 0; first < sites.size();) {
    size_t last = first;
    uint64_t stop = sites[first].after;
    while (last < sites.size() && sites[last].anchor == sites[first].anchor)
      stop = std::max(stop, sites[last++].after);
    std::vector<uint64_t> ends;
    decode_range(decoder, section, sites[first].anchor, stop,
                 [&](uint64_t address, uint64_t size, bool decoded) {
                   if (decoded && decoder.mnemonic() == ZYDIS_MNEMONIC_CALL &&
                       size >= 5 &&
                       section.bytes[address - section.address + size - 5] ==
                           0xe8)
                     ends.push_back(address + size);
                 });
    for (size_t k = first; k < last; ++k)
      if (std::binary_search(ends.begin(), ends.end(), sites[k].after))
        confirmed.push_back(sites[k]);
    first = last;
  }
  return confirmed;
}

/// The targets of the direct calls without relocation in the discoverable
/// sections that land on code outside `known`.
void add_call_targets(const ObjectFile &object, const CodeMap &code,
                      const Coverage &known,
                      const std::vector<RoutineEntry> &named, Decoder &decoder,
                      Starts *starts) {
  std::vector<std::pair<size_t, uint64_t>> targets;
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &section = object.sections[i];
    if (!is_discoverable(section))
      continue;
    std::vector<CallSite> sites = candidate_calls(object, i, code, known);
    if (sites.empty())
      continue;
    const std::vector<uint64_t> anchors =
        decoding_anchors(section, i, known, named, *starts);
    for (const CallSite &site :
         confirmed_calls(decoder, section, anchors, std::move(sites)))
      targets.emplace_back(site.target_section, site.target);
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (auto [section, target] : targets)
    if (starts_code(decoder, object.sections[section], target))
      add_start(starts, section, target, 0);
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
  const Coverage named = routine_coverage(object, symbol_routines);
  const Coverage symbols = symbol_coverage(object, symbol_routines);
  const CodeMap code(object);
  Starts starts;
  for (const FrameRange &frame : object.frames) {
    const size_t section = code.section_of(frame.start);
    if (section != 0 && !named.covers(section, frame.start))
      add_start(&starts, section, frame.start, frame.length);
  }
  if (object.entry_point != kNoAddress) {
    const size_t section = code.section_of(object.entry_point);
    if (section != 0 && !named.covers(section, object.entry_point))
      add_start(&starts, section, object.entry_point, 0);
  }

  // Calls may only start routines where neither a symbol nor an FDE says
  // there is one already.
  Coverage known = symbols;
  for (const auto &[place, length] : starts) {
    const Section &section = object.sections[place.first];
    const uint64_t left = section.address + section.size - place.second;
    if (length != 0)
      known.add(place.first, place.second,
                place.second + std::min(length, left));
  }
  known.settle();
  add_call_targets(object, code, known, symbol_routines, decoder, &starts);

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

} // namespace structure

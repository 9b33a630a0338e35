// Instruction boundaries per stretch of code, decoded once and shared.
#include "CodeBoundaries.h"

#include "Decoder.h"
#include "ElfObject.h"

#include <algorithm>

namespace structure {

namespace elf {

/// One section's stretches (their starts, ascending), which of them are
/// decoded, and a bit per byte set where an instruction begins.
struct CodeBoundaries::SectionBits {
  // Sorted and without repeats, the first being the section's own address, so an address inside
  // the section has a start at or before it.
  std::vector<uint64_t> starts;
  std::unique_ptr<std::atomic<bool>[]> decoded;
  std::unique_ptr<std::atomic<uint64_t>[]> words;
};

CodeBoundaries::CodeBoundaries() = default;
CodeBoundaries::~CodeBoundaries() = default;

CodeBoundaries::SectionBits &CodeBoundaries::bits_of(const ObjectFile &object,
                                                     size_t index) {
  // The lock covers the lookup and the creation of the entry only; decoding runs outside it.
  // Entries sit behind unique_ptr, so a later resize moves the pointers and leaves returned
  // references valid.
  std::lock_guard<std::mutex> lock(mutex);
  if (sections.size() <= index)
    sections.resize(index + 1);
  std::unique_ptr<SectionBits> &bits = sections[index];
  if (bits)
    return *bits;
  bits = std::make_unique<SectionBits>();
  const Section &section = object.sections[index];
  const uint64_t end = section.address + section.size;
  bits->starts.push_back(section.address);
  for (uint64_t boundary : object.boundaries[index])
    if (boundary > section.address && boundary < end)
      bits->starts.push_back(boundary);
  std::sort(bits->starts.begin(), bits->starts.end());
  bits->starts.erase(std::unique(bits->starts.begin(), bits->starts.end()),
                     bits->starts.end());
  // The trailing parentheses zero the array: no stretch is decoded yet, and below no bit is set.
  bits->decoded.reset(new std::atomic<bool>[bits->starts.size()]());
  bits->words.reset(new std::atomic<uint64_t>[section.size / 64 + 1]());
  return *bits;
}

bool CodeBoundaries::holds(const ObjectFile &object, size_t index,
                           uint64_t address, Decoder &decoder) {
  SectionBits &bits = bits_of(object, index);
  const Section &section = object.sections[index];
  // With starts 0x1000 and 0x1040, address 0x1040 gives upper_bound index 2, hence stretch 1;
  // 0x103f gives stretch 0.
  const size_t stretch =
      static_cast<size_t>(
          std::upper_bound(bits.starts.begin(), bits.starts.end(), address) -
          bits.starts.begin()) -
      1;
  if (!bits.decoded[stretch].load(std::memory_order_acquire)) {
    // Threads that meet an undecoded stretch at once both decode it; they
    // set the same bits.
    const uint64_t start = bits.starts[stretch];
    const uint64_t end = stretch + 1 < bits.starts.size()
                             ? bits.starts[stretch + 1]
                             : section.address + section.size;
    // The visitor ignores the `decoded` flag, so a byte that is no instruction is marked as a
    // boundary too.
    decode_range(decoder, section, start, end,
                 [&](uint64_t at, uint64_t, bool) {
                   const uint64_t offset = at - section.address;
                   // Neighbouring stretches may share a word, so threads decoding them must merge
                   // bits atomically.
                   bits.words[offset / 64].fetch_or(
                       uint64_t(1) << (offset % 64), std::memory_order_relaxed);
                 });
    // Set only after all the bits are in: the release pairs with the acquire load above, which
    // lets the bits themselves be relaxed.
    bits.decoded[stretch].store(true, std::memory_order_release);
  }
  const uint64_t offset = address - section.address;
  return (bits.words[offset / 64].load(std::memory_order_relaxed) >>
              (offset % 64) &
          1) != 0;
}

} // namespace elf

} // namespace structure

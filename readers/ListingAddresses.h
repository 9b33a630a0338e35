// The addresses of a listing's body, one per body line in listing order,
// compared as text: which line an address names, and whether one repeats.
//
// Listings nearly always write their addresses in increasing order. While
// each address sorts after the one before it (byte-wise), they are all
// different and already sorted, and a lookup is a search over the lines
// that widens from a line near the answer; the first address out of order
// makes `finish` sort the lines by address once. Either way every answer
// depends on the texts alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace structure {

class ListingAddresses {
public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  /// Appends the address of the next body line. Returns false when it equals
  /// the address right before it while all before are in order: then that
  /// is the first repeat of the listing.
  bool append(std::string_view text);
  /// Ends the appending; until then no lookup may be made.
  void finish();
  /// After `finish`: the first line (counted from 0) whose address repeats an
  /// earlier line's, and that earlier line's; false when all differ.
  bool first_repeat(uint32_t &line, uint32_t &earlier) const;
  /// After `finish`: the line whose address is `text`, or `kAbsent`. When an
  /// address repeats, which of its lines is unspecified. The search starts
  /// from line `near`: a jump's target is mostly close to the jump, and then
  /// found in a few steps.
  uint32_t line_of(std::string_view text, uint32_t near = 0) const;
  std::string_view text_of(uint32_t line) const {
    return std::string_view(texts).substr(starts[line],
                                          starts[line + 1] - starts[line]);
  }
  uint32_t size() const { return static_cast<uint32_t>(starts.size() - 1); }

private:
  /// Every address, one after the other; line i's is from starts[i] up to
  /// starts[i + 1].
  std::string texts;
  std::vector<uint32_t> starts{0};
  bool in_order = true;
  /// Out of order: the lines sorted by address, then by line.
  std::vector<uint32_t> sorted;
  /// In order: the length of the prefix that every address shares, and per
  /// line the next 8 characters of its address as a big-endian number
  /// (zeros past its end), which orders the lines as their texts do unless
  /// two keys are equal.
  std::size_t shared = 0;
  std::vector<uint64_t> keys;

  uint64_t key_of(std::string_view text) const;
  int compare(uint32_t line, std::string_view text, uint64_t key) const;
};

} // namespace structure

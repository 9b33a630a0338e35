// The body's addresses: an order check as they come, and a sort by address
// only for listings that are not in order.
#include "ListingAddresses.h"

#include <algorithm>

namespace structure {

bool ListingAddresses::append(std::string_view text) {
  const uint32_t count = size();
  texts.append(text.data(), text.size());
  starts.push_back(static_cast<uint32_t>(texts.size()));
  if (!in_order || count == 0)
    return true;
  const int order = text.compare(text_of(count - 1));
  if (order > 0)
    return true;
  if (order == 0)
    return false;
  in_order = false;
  return true;
}

uint64_t ListingAddresses::key_of(std::string_view text) const {
  uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = (key << 8) | (shared + i < text.size()
                            ? static_cast<unsigned char>(text[shared + i])
                            : 0u);
  return key;
}

/// The order of line `line`'s address against `text`, whose key is `key`:
/// negative, zero or positive.
int ListingAddresses::compare(uint32_t line, std::string_view text,
                              uint64_t key) const {
  if (keys[line] != key)
    return keys[line] < key ? -1 : 1;
  return text_of(line).compare(text);
}

void ListingAddresses::finish() {
  if (in_order) {
    if (size() == 0)
      return;
    // Sorted texts all share the prefix that the first and the last share.
    const std::string_view first = text_of(0), last = text_of(size() - 1);
    while (shared < first.size() && shared < last.size() &&
           first[shared] == last[shared])
      ++shared;
    keys.resize(size());
    for (uint32_t line = 0; line < size(); ++line)
      keys[line] = key_of(text_of(line));
    return;
  }
  sorted.resize(size());
  for (uint32_t line = 0; line < size(); ++line)
    sorted[line] = line;
  std::sort(sorted.begin(), sorted.end(), [this](uint32_t a, uint32_t b) {
    const int order = text_of(a).compare(text_of(b));
    return order < 0 || (order == 0 && a < b);
  });
}

bool ListingAddresses::first_repeat(uint32_t &line, uint32_t &earlier) const {
  if (in_order)
    return false;
  // In each run of equal addresses the first line is the earliest and every
  // other repeats it; the smallest of those is the first repeat.
  bool found = false;
  std::size_t first = 0;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (text_of(sorted[i]) != text_of(sorted[first])) {
      first = i;
      continue;
    }
    if (!found || sorted[i] < line) {
      line = sorted[i];
      earlier = sorted[first];
      found = true;
    }
  }
  return found;
}

uint32_t ListingAddresses::line_of(std::string_view text, uint32_t near) const {
  if (!in_order) {
    auto at = std::lower_bound(sorted.begin(), sorted.end(), text,
                               [this](uint32_t line, std::string_view key) {
                                 return text_of(line) < key;
                               });
    return at != sorted.end() && text_of(*at) == text ? *at : kAbsent;
  }
  if (size() == 0)
    return kAbsent;
  // A text without the shared prefix is no line's address.
  if (text.compare(0, shared, texts, 0, shared) != 0)
    return kAbsent;
  const uint64_t key = key_of(text);
  auto before = [&](uint32_t line) { return compare(line, text, key) < 0; };
  // Every line below `low` sorts before `text`, every line from `high` on
  // does not. Widen from `near` in steps of 1, 2, 4, ... until the bound is
  // crossed, then halve what is left.
  uint32_t low = 0, high = size();
  if (near >= size())
    near = size() - 1;
  if (before(near)) {
    low = near + 1;
    for (uint32_t step = 1; high - low > step; step *= 2) {
      if (!before(low + step - 1)) {
        high = low + step - 1;
        break;
      }
      low += step;
    }
  } else {
    high = near;
    for (uint32_t step = 1; high - low > step; step *= 2) {
      if (before(high - step)) {
        low = high - step + 1;
        break;
      }
      high -= step;
    }
  }
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (before(middle))
      low = middle + 1;
    else
      high = middle;
  }
  return low < size() && compare(low, text, key) == 0 ? low : kAbsent;
}

} // namespace structure

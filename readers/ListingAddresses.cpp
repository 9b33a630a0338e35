// The body's addresses: an order check as they come, and a sort by address
// only for listings that are not in order.
#include "ListingAddresses.h"

#include <algorithm>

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

void ListingAddresses::finish() {
  if (in_order)
    return;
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

uint32_t ListingAddresses::line_of(std::string_view text) const {
  if (in_order) {
    uint32_t low = 0, high = size();
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      if (text_of(middle) < text)
        low = middle + 1;
      else
        high = middle;
    }
    return low < size() && text_of(low) == text ? low : kAbsent;
  }
  auto at = std::lower_bound(sorted.begin(), sorted.end(), text,
                             [this](uint32_t line, std::string_view key) {
                               return text_of(line) < key;
                             });
  return at != sorted.end() && text_of(*at) == text ? *at : kAbsent;
}

// Line reading for the listing reader: a block buffer refilled from the
// stream, scanned once for line feeds.
#include "ListingLines.h"

#include <cstring>

namespace structure {

namespace {

constexpr std::size_t kReadBlockSize = std::size_t(1) << 16;

/// The most a line can hold before its fate is known: the limit, one
/// character that may be the carriage return of the line end, and one more.
constexpr std::size_t kDecisive = kMaxListingLineLength + 2;

} // namespace

ListingLines::ListingLines(std::istream &stream)
    : stream(stream), buffer(kReadBlockSize) {}

void ListingLines::refill() {
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  stream.read(buffer.data() + end,
              static_cast<std::streamsize>(buffer.size() - end));
  const std::size_t got = static_cast<std::size_t>(stream.gcount());
  end += got;
  if (stream.bad())
    failed = true;
  if (got == 0 || !stream)
    exhausted = true;
}

LineRead ListingLines::take(std::size_t length, std::size_t skip,
                            std::string_view &line) {
  line = std::string_view(buffer.data() + begin, length);
  begin += length + skip;
  consumed += length + skip;
  ++lines;
  fed = skip > 0;
  return length > kMaxListingLineLength ? LineRead::TooLong : LineRead::Line;
}

LineRead ListingLines::next(std::string_view &line) {
  for (;;) {
    const std::size_t available = end - begin;
    const std::size_t scan = available < kDecisive ? available : kDecisive;
    const char *start = buffer.data() + begin;
    const void *feed = std::memchr(start, '\n', scan);
    if (feed != nullptr) {
      std::size_t length =
          static_cast<std::size_t>(static_cast<const char *>(feed) - start);
      const std::size_t full = length + 1;
      if (length > 0 && start[length - 1] == '\r')
        --length;
      return take(length, full - length, line);
    }
    if (available >= kDecisive) {
      ++lines;
      return LineRead::TooLong;
    }
    if (!exhausted) {
      refill();
      continue;
    }
    if (failed)
      return LineRead::Failed;
    if (available == 0)
      return LineRead::End;
    return take(available, 0, line);
  }
}

} // namespace structure

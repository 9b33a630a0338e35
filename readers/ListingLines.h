// The lines of a listing, read once from a stream in large blocks: where each
// line ends, and whether it is longer than a listing line may be.
//
// A line ends at a line feed; a carriage return right before the line feed
// belongs to the line end. A line is handed out as a view into the block
// buffer, so no line is copied, and a line is known to be too long once 257
// characters hold no line feed, so a huge line costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

namespace structure {

/// The longest listing line, not counting its line end.
constexpr std::size_t kMaxListingLineLength = 255;

/// What reading one line gave.
enum class LineRead {
  /// A line (possibly empty).
  Line,
  /// No character was left.
  End,
  /// The line is longer than `kMaxListingLineLength`.
  TooLong,
  /// The stream broke before the line was complete.
  Failed,
};

/// Reads the lines of a stream from its current position, never seeking.
class ListingLines {
public:
  explicit ListingLines(std::istream &stream);

  /// Reads the next line, without its line end, into `line`; the view stays
  /// valid until the next call. After `TooLong` the reading cannot go on.
  LineRead next(std::string_view &line);
  /// Characters handed out so far, line ends included.
  uint64_t offset() const { return consumed; }
  /// Lines handed out so far (the number of the last one, from 1).
  unsigned long line_number() const { return lines; }
  /// Whether the line handed out last ended with a line feed (the last line
  /// of a text may end without one).
  bool line_fed() const { return fed; }

private:
  std::istream &stream;
  std::vector<char> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool exhausted = false;
  bool failed = false;
  uint64_t consumed = 0;
  unsigned long lines = 0;
  bool fed = false;

  void refill();
  LineRead take(std::size_t length, std::size_t skip, std::string_view &line);
};

} // namespace structure

// Stream buffers for inputs that cannot be rewound: the text that format
// detection read put back in front of the rest, and an input held in memory
// whole (within `kMaxHeldBytes`) so that it can be read twice.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace structure {

/// `prefix`, then what `source` holds from its current position.
class PrefixedInput : public std::streambuf {
public:
  PrefixedInput(std::string prefix, std::streambuf *source);

protected:
  int_type underflow() override;

private:
  std::string prefix;
  std::streambuf *source;
  std::vector<char> block;
};

/// Text held in memory whole, read as a stream that can be rewound.
class HeldText : public std::streambuf {
public:
  explicit HeldText(std::string text);

protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
  std::string text;
};

/// Appends the rest of `stream` to `*text` as long as `*text` stays within
/// `limit` characters; false when the stream holds more. Reads no further
/// than one character past the limit.
bool hold_rest(std::istream &stream, std::string *text, std::size_t limit);

} // namespace structure

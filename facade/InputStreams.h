// Stream buffers of the inputs: a file or standard input read through one
// checked path that keeps its read error, the text that format detection
// read put back in front of the rest of an input that cannot be rewound, and
// an input held in memory whole (within `kMaxHeldBytes`) so that it can be
// read twice.
#pragma once

#include <cstddef>
#include <ios>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

namespace structure {

/// A file descriptor read with plain `read` calls in large blocks. A read
/// error ends the input: it reads as the end from then on, and `error`
/// keeps its `errno` for the run to report, so that no reader takes a
/// failed read for the end of its input and no exception leaves a read.
/// Seeks work where the descriptor can seek.
class CheckedInput : public std::streambuf {
public:
  explicit CheckedInput(int descriptor);

  /// The `errno` of the first failed read, or 0.
  int error() const { return read_error; }

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char *to, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
  /// Reads up to `count` bytes into `to`: the count read, 0 at the end or
  /// after an error.
  std::size_t read_some(char *to, std::size_t count);

  int descriptor;
  int read_error = 0;
  std::vector<char> block;
};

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

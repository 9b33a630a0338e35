// Text on its way to an output stream, held in a bounded buffer.
//
// A routine's reports and structured output are written as they are made.
// With one job they pass through a block buffer straight to their stream;
// with several, a routine analysed ahead of its turn keeps its text until
// then, and past `kSpoolMemoryBytes` the rest goes to an unnamed temporary
// file. Either way the memory a routine's text takes stays bounded, however
// long the text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace structure {

class SpooledText : public std::streambuf {
public:
  /// What a spool holds in memory before the rest goes to a temporary file,
  /// and the size of the block a direct spool writes at a time.
  static constexpr std::size_t kSpoolMemoryBytes = std::size_t(1) << 16;

  /// With `direct`, the text goes to `direct` whenever the block fills;
  /// without, it is held until `copy_to`.
  explicit SpooledText(std::ostream *direct = nullptr);
  ~SpooledText() override;
  SpooledText(const SpooledText &) = delete;
  SpooledText &operator=(const SpooledText &) = delete;

  /// Writes everything held to `out` and empties the spool; false when the
  /// temporary file could not be written or read back (then `error` says
  /// why). A direct spool writes what its block holds to its stream.
  bool copy_to(std::ostream &out);
  /// Why the text could not be held, when `copy_to` returned false.
  const std::string &error() const { return failure; }

protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *data, std::streamsize size) override;
  /// Flushing a spool keeps its text for `copy_to`: the writers flush
  /// after every line, and a direct spool writes a block at a time.
  int sync() override { return 0; }

private:
  std::ostream *direct;
  /// Left uninitialised: a routine with little text touches little of it.
  std::unique_ptr<char[]> block;
  std::FILE *file = nullptr;
  std::string failure;

  /// Moves what the block holds on: to the direct stream or the file.
  void drain();
};

} // namespace structure

// Text held in a block, then passed on to its stream or a temporary file.
#include "SpooledText.h"

#include <cerrno>
#include <cstring>

namespace structure {

// Characters collect in one fixed block, and drain empties it once full, either to the direct
// stream or to a temporary file opened at the first spill. copy_to ends the job: text that never
// left the block is written from memory, while spilled text has its tail drained, then the file is
// rewound and read back through the same block. After a file error is kept in failure, later text
// is dropped.
SpooledText::SpooledText(std::ostream *direct)
    : direct(direct), block(new char[kSpoolMemoryBytes]) {
  setp(block.get(), block.get() + kSpoolMemoryBytes);
}

SpooledText::~SpooledText() {
  if (file != nullptr)
    std::fclose(file);
}

void SpooledText::drain() {
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  // Reset before any write is tried, so the block has room again even on failure and overflow can
  // store its character unconditionally.
  setp(block.get(), block.get() + kSpoolMemoryBytes);
  if (held == 0)
    return;
  if (direct != nullptr) {
    direct->write(block.get(), static_cast<std::streamsize>(held));
    return;
  }
  if (!failure.empty())
    return;
  if (file == nullptr) {
    errno = 0;
    file = std::tmpfile();
    if (file == nullptr) {
      failure = std::string("cannot make a temporary file: ") +
                (errno != 0 ? std::strerror(errno) : "unknown error");
      return;
    }
  }
  errno = 0;
  if (std::fwrite(block.get(), 1, held, file) != held)
    failure = std::string("cannot write a temporary file: ") +
              (errno != 0 ? std::strerror(errno) : "unknown error");
}

SpooledText::int_type SpooledText::overflow(int_type c) {
  drain();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize SpooledText::xsputn(const char *data, std::streamsize size) {
  std::streamsize left = size;
  while (left > 0) {
    if (pptr() == epptr())
      drain();
    const std::streamsize room = epptr() - pptr();
    const std::streamsize part = left < room ? left : room;
    std::memcpy(pptr(), data, static_cast<std::size_t>(part));
    pbump(static_cast<int>(part));
    data += part;
    left -= part;
  }
  return size;
}

bool SpooledText::copy_to(std::ostream &out) {
  // Exactly 65536 characters still take this path, since drain runs only when one more arrives.
  if (direct != nullptr || (file == nullptr && failure.empty())) {
    out.write(pbase(), pptr() - pbase());
    setp(block.get(), block.get() + kSpoolMemoryBytes);
    return true;
  }
  // The tail must reach the file before the rewind, and the block must be free because the loop
  // below reads into it.
  drain();
  bool copied = failure.empty();
  if (copied) {
    std::rewind(file);
    std::size_t got;
    while ((got = std::fread(block.get(), 1, kSpoolMemoryBytes, file)) > 0)
      out.write(block.get(), static_cast<std::streamsize>(got));
    if (std::ferror(file)) {
      failure = "cannot read a temporary file back";
      copied = false;
    }
  }
  if (file != nullptr)
    std::fclose(file);
  file = nullptr;
  return copied;
}

} // namespace structure

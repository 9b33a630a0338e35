// The stream buffers of the inputs.
#include "InputStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace structure {

namespace {

// Capacity of the read buffers here, 65536 bytes; it also decides when a bulk read bypasses the
// buffer and the least amount `hold_rest` asks for unless its limit is nearer.
constexpr std::size_t kBlockSize = std::size_t(1) << 16;

} // namespace

CheckedInput::CheckedInput(int descriptor)
    : descriptor(descriptor), block(kBlockSize) {
  // An empty get area, so the first read goes through `underflow`.
  setg(block.data(), block.data(), block.data());
}

std::size_t CheckedInput::read_some(char *to, std::size_t count) {
  // A failure is sticky: later calls return before touching the descriptor, so the first `errno`
  // is kept.
  if (read_error != 0)
    return 0;
  ssize_t got;
  do
    got = ::read(descriptor, to, count);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Zero means no error in `read_error`, so a failure must never store it.
    read_error = errno != 0 ? errno : EIO;
    return 0;
  }
  return static_cast<std::size_t>(got);
}

CheckedInput::int_type CheckedInput::underflow() {
  if (gptr() < egptr())
    return traits_type::to_int_type(*gptr());
  const std::size_t got = read_some(block.data(), block.size());
  // With nothing read this leaves an empty area, so stale bytes of the block are not served again.
  setg(block.data(), block.data(), block.data() + got);
  if (got == 0)
    return traits_type::eof();
  return traits_type::to_int_type(block[0]);
}

// Drains the buffer first, then reads directly or refills. With 100 bytes buffered and 70000 asked
// for, 100 are copied and the remaining 69900 go straight to `to`; had 200 been asked for, the
// last 100 would come through `underflow`. A short count means the end or an error.
std::streamsize CheckedInput::xsgetn(char *to, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize take = std::min(buffered, count - done);
      std::memcpy(to + done, gptr(), static_cast<std::size_t>(take));
      gbump(static_cast<int>(take));
      done += take;
      continue;
    }
    // Large requests go straight to their destination.
    const std::size_t want = static_cast<std::size_t>(count - done);
    if (want >= block.size()) {
      const std::size_t got = read_some(to + done, want);
      if (got == 0)
        break;
      done += static_cast<std::streamsize>(got);
    } else if (underflow() == traits_type::eof()) {
      break;
    }
  }
  return done;
}

CheckedInput::pos_type CheckedInput::seekoff(off_type offset,
                                             std::ios_base::seekdir direction,
                                             std::ios_base::openmode) {
  off_type at;
  if (direction == std::ios_base::cur) {
    // The reading stands before the bytes still buffered.
    at = ::lseek(descriptor, 0, SEEK_CUR);
    if (at < 0)
      return pos_type(off_type(-1));
    at += offset - (egptr() - gptr());
    // A plain position query must not move the descriptor or drop buffered bytes. With the
    // descriptor at 65536 and 65526 bytes unread, the answer is 10.
    if (offset == 0)
      return pos_type(at);
    at = ::lseek(descriptor, at, SEEK_SET);
  } else {
    at = ::lseek(descriptor, offset,
                 direction == std::ios_base::beg ? SEEK_SET : SEEK_END);
  }
  if (at < 0)
    return pos_type(off_type(-1));
  // The buffered bytes belong to the old position; dropping them makes the next read start at the
  // new one. A failed seek returns earlier and keeps them.
  setg(block.data(), block.data(), block.data());
  return pos_type(at);
}

CheckedInput::pos_type CheckedInput::seekpos(pos_type position,
                                             std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

PrefixedInput::PrefixedInput(std::string prefix, std::streambuf *source)
    : prefix(std::move(prefix)), source(source), block(kBlockSize) {
  // `this->` is needed: the parameter of the same name has been moved from.
  setg(&this->prefix[0], &this->prefix[0],
       &this->prefix[0] + this->prefix.size());
}

// Runs once the prefix or the last block is used up; the prefix is not reachable again afterwards.
PrefixedInput::int_type PrefixedInput::underflow() {
  const std::streamsize got =
      source->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
  if (got <= 0)
    return traits_type::eof();
  setg(block.data(), block.data(), block.data() + got);
  return traits_type::to_int_type(block[0]);
}

HeldText::HeldText(std::string text) : text(std::move(text)) {
  setg(&this->text[0], &this->text[0], &this->text[0] + this->text.size());
}

HeldText::pos_type HeldText::seekoff(off_type offset,
                                     std::ios_base::seekdir direction,
                                     std::ios_base::openmode which) {
  const off_type base = direction == std::ios_base::beg   ? 0
                        : direction == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
  // Every direction becomes an offset from the start, so `seekpos` alone checks the range: with 5
  // characters, -2 from the end gives 3.
  return seekpos(pos_type(base + offset), which);
}

HeldText::pos_type HeldText::seekpos(pos_type position,
                                     std::ios_base::openmode) {
  const off_type at = position;
  // The position just past the last character is valid and reads as the end.
  if (at < 0 || at > egptr() - eback())
    return pos_type(off_type(-1));
  setg(eback(), eback() + at, egptr());
  return position;
}

bool hold_rest(std::istream &stream, std::string *text, std::size_t limit) {
  std::streambuf *source = stream.rdbuf();
  while (source != nullptr && text->size() <= limit) {
    // Blocks grow with what is held, so that the copies stay linear, and
    // stop one character past the limit.
    const std::size_t held = text->size();
    // The loop condition keeps `held` within `limit`, so the subtraction leaves at least 1. With
    // limit 10 and 4 held, 7 are asked for; getting all 7 makes 11, which proves the input too
    // long.
    const std::size_t want =
        std::min(std::max(kBlockSize, held), limit + 1 - held);
    text->resize(held + want);
    const std::streamsize got =
        source->sgetn(&(*text)[held], static_cast<std::streamsize>(want));
    // Cuts off the part of the enlarged text that was not filled.
    text->resize(held +
                 static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    if (got < static_cast<std::streamsize>(want))
      break;
  }
  return text->size() <= limit;
}

} // namespace structure

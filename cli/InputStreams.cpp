// The stream buffers of inputs that cannot be rewound.
#include "InputStreams.h"

#include <algorithm>

namespace structure {

namespace {

constexpr std::size_t kBlockSize = std::size_t(1) << 16;

} // namespace

PrefixedInput::PrefixedInput(std::string prefix, std::streambuf *source)
    : prefix(std::move(prefix)), source(source), block(kBlockSize) {
  // `this->` matters here: the plain name is the parameter, already moved from. An empty prefix
  // leaves an empty get area, so the first read goes straight to `underflow`.
  setg(&this->prefix[0], &this->prefix[0],
       &this->prefix[0] + this->prefix.size());
}

PrefixedInput::int_type PrefixedInput::underflow() {
  const std::streamsize got =
      source->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
  if (got <= 0)
    return traits_type::eof();
  setg(block.data(), block.data(), block.data() + got);
  // The conversion keeps a 0xff byte from being mistaken for end of file.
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
  return seekpos(pos_type(base + offset), which);
}

HeldText::pos_type HeldText::seekpos(pos_type position,
                                     std::ios_base::openmode) {
  const off_type at = position;
  // The whole text is one get area, so a position is an offset from `eback()`. The end itself is a
  // valid target; reading there gives end of file.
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
    // The loop condition keeps the second bound at least 1. With a limit of 100000 and empty text,
    // the steps are 65536, then 34465, which makes 100001 and ends the loop.
    const std::size_t want =
        std::min(std::max(kBlockSize, held), limit + 1 - held);
    text->resize(held + want);
    const std::streamsize got =
        source->sgetn(&(*text)[held], static_cast<std::streamsize>(want));
    text->resize(held +
                 static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    // A short read means the end or a read error, which look alike here; `hold_input` tells them
    // apart through `read_failed`.
    if (got < static_cast<std::streamsize>(want))
      break;
  }
  return text->size() <= limit;
}

} // namespace structure

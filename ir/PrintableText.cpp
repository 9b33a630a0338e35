// Control characters written as `\xNN`.
#include "PrintableText.h"

namespace structure {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

} // namespace

std::string printable_text(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not turn negative and pass for control
  // characters.
  for (unsigned char c : text) {
    if (is_control(c)) {
      shown += "\\x";
      // High four bits first, then the low four: 0x1b gives digits[1] and digits[11], `\x1b`.
      shown += digits[c >> 4];
      shown += digits[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

} // namespace structure

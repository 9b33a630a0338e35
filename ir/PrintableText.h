// Text that the tool writes from its input (symbol, file and member names)
// made safe for a line-oriented output: every control character is written
// as `\xNN`, so that a name can neither split a line nor carry terminal
// escapes. Every writer of names calls it: the reports' headings, `--list`,
// the code view, DOT and error messages alike.
#pragma once

#include <string>
#include <string_view>

namespace structure {

/// `text` with every control character (below 0x20, and 0x7f) written as
/// `\x` and two lower-case hexadecimal digits; every other byte as it is.
/// Text without control characters comes back unchanged.
std::string printable_text(std::string_view text);

} // namespace structure

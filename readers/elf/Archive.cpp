// The walk over an archive's member headers.
//
// A header is 60 bytes: the name (16), date (12), owner (6), group (6) and
// mode (8), the member's size in decimal (10), and the terminator "`\n".
// Members start at even offsets: one padding byte follows a member of odd
// size (the last member's may be missing). Names end with '/'; `/NUMBER`
// names the entry at that offset of the long-name table `//`, whose entries
// end with "/\n".
#include "Archive.h"

#include "PrintableText.h"

#include <algorithm>

namespace structure {

namespace elf {

namespace {

constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kHeaderSize = 60;
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kSizeOffset = 48;
constexpr std::size_t kSizeSize = 10;
constexpr std::size_t kTerminatorOffset = 58;

std::string trimmed(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(
      text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

/// The member's size field as a number; false unless it is decimal digits
/// (then spaces), within what a `size_t` holds.
bool parse_size(std::string_view field, std::size_t *size) {
  const std::string digits = trimmed(field);
  if (digits.empty() || digits.size() > 18)
    return false;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  *size = value;
  return true;
}

/// The name of the member whose name field is `field`, the long-name table
/// `long_names` at hand; false when a long name's reference lies outside
/// the table.
bool member_name(std::string_view field, std::string_view long_names,
                 std::string *name) {
  const std::string text = trimmed(field);
  if (text == "/" || text == "//" || text == "/SYM64/") {
    *name = text;
    return true;
  }
  if (text.size() > 1 && text[0] == '/' &&
      std::all_of(text.begin() + 1, text.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    std::size_t at = 0;
    if (!parse_size(text.substr(1), &at) || at >= long_names.size())
      return false;
    const std::string_view rest = long_names.substr(at);
    std::size_t end = rest.find("/\n");
    if (end == std::string_view::npos)
      end = std::min(rest.find('\n'), rest.size());
    *name = std::string(rest.substr(0, end));
    return true;
  }
  const std::size_t slash = text.find('/');
  *name = slash == std::string::npos ? text : text.substr(0, slash);
  return true;
}

std::string at_offset(std::size_t offset) {
  return "member at offset " + std::to_string(offset);
}

} // namespace

bool read_archive_members(std::string_view bytes,
                          std::vector<ArchiveMember> *members,
                          std::string *error) {
  std::string_view long_names;
  std::size_t offset = kMagicSize;
  while (offset < bytes.size()) {
    const std::string_view header = bytes.substr(offset, kHeaderSize);
    ArchiveMember member;
    const bool named =
        header.size() >= kNameSize &&
        member_name(header.substr(0, kNameSize), long_names, &member.name);
    const std::string who = named
                                ? "member '" + printable_text(member.name) + "'"
                                : at_offset(offset);
    if (header.size() < kHeaderSize) {
      *error = who + ": truncated archive member header (" +
               std::to_string(header.size()) + " of " +
               std::to_string(kHeaderSize) + " bytes)";
      return false;
    }
    if (header.substr(kTerminatorOffset, 2) != "`\n") {
      *error = who + ": malformed archive member header (no \"`\\n\" at its "
                     "end)";
      return false;
    }
    if (!named) {
      *error = who + ": malformed archive member name '" +
               printable_text(trimmed(header.substr(0, kNameSize))) +
               "' (no entry of the long-name table there)";
      return false;
    }
    const std::string_view size_field = header.substr(kSizeOffset, kSizeSize);
    if (!parse_size(size_field, &member.size)) {
      *error = who + ": malformed archive member size '" +
               printable_text(trimmed(size_field)) + "'";
      return false;
    }
    member.offset = offset + kHeaderSize;
    const std::size_t left = bytes.size() - member.offset;
    if (member.size > left) {
      *error = who + ": truncated archive member (" +
               std::to_string(member.size) + " bytes declared, " +
               std::to_string(left) + " in the file)";
      return false;
    }
    if (member.name == "//")
      long_names = bytes.substr(member.offset, member.size);
    offset = member.offset + member.size;
    offset += offset % 2;
    members->push_back(std::move(member));
  }
  return true;
}

} // namespace elf

} // namespace structure

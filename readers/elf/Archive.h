// The members of a static archive (`!<arch>\n`), found by walking their
// headers: each header is checked whole (its 60 bytes, its size field, its
// terminator) and each member to lie within the file before any of it is
// read, so that a cut or damaged archive is refused with a line naming the
// member at fault rather than read short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace structure {

namespace elf {

/// One member of an archive: its name (as `ar t` writes it; `/`, `//` and
/// `/SYM64/` for the symbol index and the long-name table) and where its
/// bytes lie in the file.
struct ArchiveMember {
  std::string name;
  std::size_t offset = 0;
  std::size_t size = 0;
};

/// The members of the archive `bytes` (which begin with `!<arch>\n`) into
/// `*members`; false with `*error` set (one line, naming the member) when a
/// header is cut short or malformed or a member runs past the file's end.
bool read_archive_members(std::string_view bytes,
                          std::vector<ArchiveMember> *members,
                          std::string *error);

} // namespace elf

} // namespace structure

// The frame description entries of an `.eh_frame` section: each FDE names
// the start and the length of a piece of code that has unwind information,
// which for compiled code is one function (or one of its cold parts).
//
// The section is a sequence of entries, each a length and an identifier: a
// CIE (identifier 0) gives the augmentation string and the encoding of the
// pointers of the FDEs that refer to it (identifier: the distance back to
// their CIE). Pointers are encoded by a DW_EH_PE_* byte: a format (absolute
// pointer, unsigned or signed 2, 4 or 8 bytes, LEB128) and a base
// (absolute, relative to the field's own address or to the data base).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace structure {

namespace elf {

/// The code range one FDE covers.
struct FrameRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

/// Where an `.eh_frame` section lies and how its pointers read.
struct FrameSection {
  const unsigned char *bytes = nullptr;
  std::size_t size = 0;
  /// The section's address, the base of pc-relative pointers.
  uint64_t address = 0;
  /// The base of data-relative pointers (the GOT); 0 when there is none,
  /// and then such pointers are not read.
  uint64_t data_base = 0;
  /// 8 for a 64-bit file, 4 for a 32-bit one: the size of an absolute
  /// pointer, and the width addresses wrap at.
  unsigned pointer_size = 8;
};

/// The ranges of the FDEs of `section` with a non-zero length, in section
/// order. Entries that cannot be read (cut short, an unknown CIE version or
/// augmentation, a pointer encoding not described above, a CIE pointer that
/// leads nowhere) are left out; reading stops at a terminator (length 0) or
/// at a length that runs past the section. Never reads outside the section;
/// cost linear in its size (each CIE is read once).
std::vector<FrameRange> read_frame_ranges(const FrameSection &section);

} // namespace elf

} // namespace structure

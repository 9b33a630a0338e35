// Reads the FDEs of an `.eh_frame` section through their CIEs: every read
// checks its bounds against the entry it belongs to, so that malformed
// bytes end an entry, never the reading of the file.
#include "FrameEntries.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace structure {

namespace elf {

namespace {

// Pointer encodings: the low four bits give the format, the next three the
// base; 0x80 marks a pointer to the value rather than the value.
constexpr unsigned char kOmit = 0xff;
constexpr unsigned char kAbsolute = 0x00;
constexpr unsigned char kUleb128 = 0x01;
constexpr unsigned char kUdata2 = 0x02;
constexpr unsigned char kUdata4 = 0x03;
constexpr unsigned char kUdata8 = 0x04;
constexpr unsigned char kSleb128 = 0x09;
constexpr unsigned char kSdata2 = 0x0a;
constexpr unsigned char kSdata4 = 0x0b;
constexpr unsigned char kSdata8 = 0x0c;
constexpr unsigned char kBaseAbsolute = 0x00;
constexpr unsigned char kBasePcRelative = 0x10;
constexpr unsigned char kBaseDataRelative = 0x30;
constexpr unsigned char kBaseAligned = 0x50;
constexpr unsigned char kIndirect = 0x80;

/// A bounded reader over [position, end) of the section.
class Cursor {
public:
  Cursor(const FrameSection &section, size_t position, size_t end)
      : section(section), position(position), end(end) {}

  bool ok() const { return good; }
  size_t at() const { return position; }

  uint64_t fixed(unsigned size) {
    if (!good || end - position < size) {
      good = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
      value |= uint64_t(section.bytes[position + i]) << (8 * i);
    position += size;
    return value;
  }

  int64_t signed_fixed(unsigned size) {
    const uint64_t value = fixed(size);
    if (size >= 8)
      return static_cast<int64_t>(value);
    const uint64_t sign = uint64_t(1) << (8 * size - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
  }

  /// An unsigned LEB128 number; bits past the 64th are dropped.
  uint64_t uleb() {
    uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
      const uint64_t byte = fixed(1);
      if (!good)
        return 0;
      if (shift < 64)
        value |= (byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0)
        return value;
    }
  }

  int64_t sleb() {
    uint64_t value = 0;
    unsigned shift = 0;
    uint64_t byte = 0;
    do {
      byte = fixed(1);
      if (!good)
        return 0;
      if (shift < 64)
        value |= (byte & 0x7f) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40))
      value |= ~uint64_t(0) << shift;
    return static_cast<int64_t>(value);
  }

  /// Skips a NUL-terminated string and returns where it began.
  const char *string() {
    const size_t start = position;
    while (good && position < end && section.bytes[position] != 0)
      ++position;
    if (position >= end) {
      good = false;
      return nullptr;
    }
    ++position;
    return reinterpret_cast<const char *>(section.bytes + start);
  }

  /// A pointer in `encoding`; `applied` adds the encoding's base (false
  /// for an FDE's length, which has the format alone).
  uint64_t pointer(unsigned char encoding, bool applied) {
    const uint64_t field = section.address + position;
    uint64_t value = 0;
    switch (encoding & 0x0f) {
    case kAbsolute:
      value = fixed(section.pointer_size);
      break;
    case kUleb128:
      value = uleb();
      break;
    case kUdata2:
      value = fixed(2);
      break;
    case kUdata4:
      value = fixed(4);
      break;
    case kUdata8:
      value = fixed(8);
      break;
    case kSleb128:
      value = static_cast<uint64_t>(sleb());
      break;
    case kSdata2:
      value = static_cast<uint64_t>(signed_fixed(2));
      break;
    case kSdata4:
      value = static_cast<uint64_t>(signed_fixed(4));
      break;
    case kSdata8:
      value = static_cast<uint64_t>(signed_fixed(8));
      break;
    default:
      good = false;
      return 0;
    }
    if (applied) {
      switch (encoding & 0x70) {
      case kBaseAbsolute:
        break;
      case kBasePcRelative:
        value += field;
        break;
      case kBaseDataRelative:
        if (section.data_base == 0)
          good = false;
        value += section.data_base;
        break;
      default:
        good = false;
      }
    }
    if (section.pointer_size == 4)
      value &= 0xffffffffu;
    return value;
  }

  /// Whether `encoding` names a format this reader knows, so that a
  /// pointer in it can be skipped.
  static bool known(unsigned char encoding) {
    switch (encoding & 0x0f) {
    case kAbsolute:
    case kUleb128:
    case kUdata2:
    case kUdata4:
    case kUdata8:
    case kSleb128:
    case kSdata2:
    case kSdata4:
    case kSdata8:
      return true;
    default:
      return false;
    }
  }

private:
  const FrameSection &section;
  size_t position;
  size_t end;
  bool good = true;
};

/// What an FDE needs from its CIE.
struct CommonEntry {
  bool readable = false;
  /// The encoding of the FDE's start and length.
  unsigned char pointer_encoding = kAbsolute;
  /// 'z': the FDE has an augmentation data length before its instructions.
  bool has_augmentation_data = false;
};

/// One entry's header: where its identifier field lies, the identifier,
/// and where the entry ends.
struct EntryHeader {
  size_t id_at = 0;
  uint64_t id = 0;
  size_t content = 0;
  size_t end = 0;
  bool is_terminator = false;
};

/// Reads the header of the entry at `position`; false when it runs past
/// the section.
bool read_header(const FrameSection &section, size_t position,
                 EntryHeader *header) {
  Cursor cursor(section, position, section.size);
  uint64_t length = cursor.fixed(4);
  bool wide = false;
  if (cursor.ok() && length == 0xffffffffu) {
    length = cursor.fixed(8);
    wide = true;
  }
  if (!cursor.ok())
    return false;
  if (length == 0) {
    header->is_terminator = true;
    return true;
  }
  const size_t start = cursor.at();
  if (length > section.size - start)
    return false;
  header->id_at = start;
  header->end = start + static_cast<size_t>(length);
  Cursor id(section, start, header->end);
  header->id = id.fixed(wide ? 8 : 4);
  header->content = id.at();
  return id.ok();
}

/// How much of a CIE is read: what FDEs need lies in its first bytes (real
/// ones are a few dozen long). FDEs can point into the middle of other
/// entries, so that without this bound a crafted section would have each of
/// many CIE pointers read a long stretch of the same bytes.
constexpr size_t kMaxCommonEntryRead = 256;

/// Reads the CIE whose entry begins at `position`.
CommonEntry read_common_entry(const FrameSection &section, size_t position) {
  CommonEntry common;
  EntryHeader header;
  if (!read_header(section, position, &header) || header.is_terminator ||
      header.id != 0)
    return common;
  Cursor cursor(section, header.content,
                std::min(header.end, header.content + kMaxCommonEntryRead));
  const uint64_t version = cursor.fixed(1);
  if (version != 1 && version != 3 && version != 4)
    return common;
  const char *augmentation = cursor.string();
  if (!augmentation)
    return common;
  const char *letter = augmentation;
  if (letter[0] == 'e' && letter[1] == 'h') {
    cursor.fixed(section.pointer_size);
    letter += 2;
  }
  if (version == 4) {
    cursor.fixed(1); // address size
    cursor.fixed(1); // segment selector size
  }
  cursor.uleb();                                  // code alignment
  cursor.sleb();                                  // data alignment
  version == 1 ? cursor.fixed(1) : cursor.uleb(); // return address register
  if (*letter == 'z') {
    common.has_augmentation_data = true;
    const uint64_t length = cursor.uleb();
    if (!cursor.ok() || length > header.end - cursor.at())
      return common;
    // An unknown letter ends the walk: the data length skips the rest, and
    // the letters this reader knows come first in what compilers write.
    bool known_letter = true;
    for (++letter; *letter && known_letter; ++letter) {
      switch (*letter) {
      case 'R':
        common.pointer_encoding = static_cast<unsigned char>(cursor.fixed(1));
        break;
      case 'P': {
        const unsigned char encoding =
            static_cast<unsigned char>(cursor.fixed(1));
        if (!Cursor::known(encoding) || (encoding & 0x70) == kBaseAligned)
          return common;
        cursor.pointer(encoding & 0x0f, false);
        break;
      }
      case 'L':
        cursor.fixed(1);
        break;
      case 'S':
      case 'B':
        break;
      default:
        // The FDE's pointer encoding must not lie beyond a letter unknown.
        if (std::strchr(letter, 'R'))
          return common;
        known_letter = false;
      }
    }
  } else if (*letter != '\0') {
    return common; // an augmentation without its length cannot be skipped
  }
  if (!cursor.ok())
    return common;
  const unsigned char encoding = common.pointer_encoding;
  if (encoding == kOmit || (encoding & kIndirect) || !Cursor::known(encoding))
    return common;
  common.readable = true;
  return common;
}

} // namespace

std::vector<FrameRange> read_frame_ranges(const FrameSection &section) {
  std::vector<FrameRange> ranges;
  std::map<size_t, CommonEntry> commons;
  size_t position = 0;
  while (position < section.size) {
    EntryHeader header;
    if (!read_header(section, position, &header) || header.is_terminator)
      break;
    position = header.end;
    if (header.id == 0 || header.id > header.id_at)
      continue; // a CIE, or an FDE whose CIE would lie before the section
    const size_t common_at = header.id_at - static_cast<size_t>(header.id);
    auto found = commons.find(common_at);
    if (found == commons.end())
      found = commons.emplace(common_at, read_common_entry(section, common_at))
                  .first;
    const CommonEntry &common = found->second;
    if (!common.readable)
      continue;
    Cursor cursor(section, header.content, header.end);
    FrameRange range;
    range.start = cursor.pointer(common.pointer_encoding, true);
    range.length = cursor.pointer(common.pointer_encoding & 0x0f, false);
    if (cursor.ok() && range.length != 0)
      ranges.push_back(range);
  }
  return ranges;
}

} // namespace elf

} // namespace structure

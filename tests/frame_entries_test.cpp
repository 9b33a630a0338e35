// Tests of the `.eh_frame` reader on hand-built sections: every pointer
// format and base, the CIE augmentations and versions compilers write, and
// malformed entries, each of which must be left out without ending the
// reading of the entries around it (or, for a length past the section, end
// it cleanly).
#include "FrameEntries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace structure;

namespace {

using elf::FrameRange;
using elf::FrameSection;

constexpr uint64_t kSectionAddress = 0x2000;

/// Writes entries of an `.eh_frame` section.
class FrameBuilder {
public:
  /// Appends a CIE; returns its offset. `extra` follows the return address
  /// register (the augmentation data, length included, when `z` is used).
  size_t cie(const std::string &augmentation, std::vector<uint8_t> extra,
             unsigned version = 1) {
    std::vector<uint8_t> body = {0, 0, 0, 0, static_cast<uint8_t>(version)};
    body.insert(body.end(), augmentation.begin(), augmentation.end());
    body.push_back(0);
    if (augmentation.compare(0, 2, "eh") == 0)
      append(&body, 0, pointer_size);
    if (version == 4) {
      body.push_back(static_cast<uint8_t>(pointer_size));
      body.push_back(0);
    }
    body.push_back(1);    // code alignment
    body.push_back(0x78); // data alignment -8
    body.push_back(16);   // return address register
    body.insert(body.end(), extra.begin(), extra.end());
    return entry(body);
  }

  /// Appends an FDE for the CIE at `cie_offset`: `fields` are its start,
  /// length and augmentation data as the CIE encodes them; `pc_field` is
  /// told where the start field lies (for pc-relative starts).
  size_t fde(size_t cie_offset, std::vector<uint8_t> fields) {
    const size_t at = bytes.size();
    const uint32_t pointer = static_cast<uint32_t>(at + 4 - cie_offset);
    std::vector<uint8_t> body;
    append(&body, pointer, 4);
    body.insert(body.end(), fields.begin(), fields.end());
    return entry(body);
  }

  /// The address the next FDE's start field will have.
  uint64_t next_pc_field() const { return kSectionAddress + bytes.size() + 8; }

  void raw(std::vector<uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
  }

  static void append(std::vector<uint8_t> *to, uint64_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      to->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  static std::vector<uint8_t> le(uint64_t value, unsigned n) {
    std::vector<uint8_t> out;
    append(&out, value, n);
    return out;
  }
  static std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &part : parts)
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }

  std::vector<FrameRange> read(uint64_t data_base = 0) const {
    FrameSection section;
    section.bytes = bytes.data();
    section.size = bytes.size();
    section.address = kSectionAddress;
    section.data_base = data_base;
    section.pointer_size = pointer_size;
    return elf::read_frame_ranges(section);
  }

  unsigned pointer_size = 8;
  std::vector<uint8_t> bytes;

private:
  size_t entry(const std::vector<uint8_t> &body) {
    const size_t at = bytes.size();
    append(&bytes, body.size(), 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return at;
  }
};

using B = FrameBuilder;

std::vector<std::pair<uint64_t, uint64_t>>
pairs(const std::vector<FrameRange> &ranges) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const FrameRange &range : ranges)
    out.emplace_back(range.start, range.length);
  return out;
}

using Expected = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(FrameEntries, ReadsEveryPointerFormat) {
  struct Case {
    const char *name;
    uint8_t encoding;
    std::vector<uint8_t> start, length;
    uint64_t expected_start;
  };
  const Case cases[] = {
      {"udata2", 0x02, B::le(0x1234, 2), B::le(0x10, 2), 0x1234},
      {"udata4", 0x03, B::le(0x401000, 4), B::le(0x20, 4), 0x401000},
      {"udata8", 0x04, B::le(0x1122334455, 8), B::le(0x30, 8), 0x1122334455},
      {"uleb128", 0x01, {0x80, 0x20}, {0x40}, 0x1000},
      {"sdata2", 0x0a, B::le(0x7000, 2), B::le(0x10, 2), 0x7000},
      {"sdata4", 0x0b, B::le(0x500000, 4), B::le(0x10, 4), 0x500000},
      {"sdata8", 0x0c, B::le(0x600000, 8), B::le(0x10, 8), 0x600000},
      {"sleb128", 0x09, {0x80, 0x80, 0x01}, {0x10}, 0x4000},
  };
  for (const Case &c : cases) {
    B frames;
    const size_t common = frames.cie("zR", {1, c.encoding});
    frames.fde(common, B::cat({c.start, c.length, {0}}));
    const std::vector<FrameRange> ranges = frames.read();
    ASSERT_EQ(ranges.size(), 1u) << c.name;
    EXPECT_EQ(ranges[0].start, c.expected_start) << c.name;
  }
}

TEST(FrameEntries, AppliesTheBaseOfEachEncoding) {
  B frames;
  const size_t pcrel = frames.cie("zR", {1, 0x1b});
  // pc-relative, signed 4 bytes: a negative distance back from the field.
  const uint64_t field = frames.next_pc_field();
  frames.fde(pcrel,
             B::cat({B::le(uint64_t(0x1000) - field, 4), B::le(0x80, 4), {0}}));
  const size_t datarel = frames.cie("zR", {1, 0x3b});
  frames.fde(datarel, B::cat({B::le(0x100, 4), B::le(0x8, 4), {0}}));
  const size_t absolute = frames.cie("", {});
  frames.fde(absolute, B::cat({B::le(0x3000, 8), B::le(0x18, 8)}));
  EXPECT_EQ(pairs(frames.read(0x9000)),
            (Expected{{0x1000, 0x80}, {0x9100, 0x8}, {0x3000, 0x18}}));
  // Without a data base, the data-relative FDE cannot be placed.
  EXPECT_EQ(pairs(frames.read()), (Expected{{0x1000, 0x80}, {0x3000, 0x18}}));
}

TEST(FrameEntries, ReadsTheAugmentationsAndVersionsCompilersWrite) {
  B frames;
  // zPLR: personality (indirect pc-relative), LSDA and FDE encodings; the
  // FDE then carries its LSDA pointer in its augmentation data.
  const size_t zplr = frames.cie(
      "zPLR", B::cat({{7, 0x9b}, B::le(0x12345678, 4), {0x1b, 0x1b}}));
  const uint64_t field = frames.next_pc_field();
  frames.fde(
      zplr,
      B::cat({B::le(0x5000 - field, 4), B::le(0x40, 4), {4}, B::le(0, 4)}));
  const size_t signal = frames.cie("zRS", {1, 0x03});
  frames.fde(signal, B::cat({B::le(0x6000, 4), B::le(0x10, 4), {0}}));
  const size_t old = frames.cie("eh", {});
  frames.fde(old, B::cat({B::le(0x7000, 8), B::le(0x20, 8)}));
  const size_t v3 = frames.cie("zR", {1, 0x03}, 3);
  frames.fde(v3, B::cat({B::le(0x8000, 4), B::le(0x30, 4), {0}}));
  const size_t v4 = frames.cie("zR", {1, 0x03}, 4);
  frames.fde(v4, B::cat({B::le(0x9000, 4), B::le(0x40, 4), {0}}));
  // A letter this reader does not know, after the FDE encoding: the data
  // length skips it.
  const size_t later = frames.cie("zRX", {2, 0x03, 0xee});
  frames.fde(later, B::cat({B::le(0xa000, 4), B::le(0x50, 4), {0}}));
  EXPECT_EQ(pairs(frames.read()), (Expected{{0x5000, 0x40},
                                            {0x6000, 0x10},
                                            {0x7000, 0x20},
                                            {0x8000, 0x30},
                                            {0x9000, 0x40},
                                            {0xa000, 0x50}}));
}

TEST(FrameEntries, ReadsPointersOfA32BitFileAndWideLengths) {
  B frames;
  frames.pointer_size = 4;
  const size_t common = frames.cie("", {});
  frames.fde(common, B::cat({B::le(0x8048000, 4), B::le(0x24, 4)}));
  // pc-relative in a 32-bit file wraps at 32 bits.
  const size_t pcrel = frames.cie("zR", {1, 0x1b});
  const uint64_t field = frames.next_pc_field();
  frames.fde(pcrel,
             B::cat({B::le(uint64_t(0x100) - field, 4), B::le(4, 4), {0}}));
  // The 64-bit DWARF form: length 0xffffffff, then 8 bytes of length and
  // an 8-byte CIE pointer.
  const size_t at = frames.bytes.size();
  std::vector<uint8_t> body =
      B::cat({B::le(at + 12 - common, 8), B::le(0x8050000, 4), B::le(8, 4)});
  frames.raw(B::cat({B::le(0xffffffff, 4), B::le(body.size(), 8), body}));
  EXPECT_EQ(pairs(frames.read()),
            (Expected{{0x8048000, 0x24}, {0x100, 4}, {0x8050000, 8}}));
}

TEST(FrameEntries, LeavesOutWhatCannotBeRead) {
  struct Case {
    const char *name;
    std::string augmentation;
    std::vector<uint8_t> extra;
    unsigned version;
    std::vector<uint8_t> fields;
  };
  const Case cases[] = {
      {"version 2", "", {}, 2, B::cat({B::le(0x1000, 8), B::le(8, 8)})},
      {"augmentation without its length",
       "xy",
       {},
       1,
       B::cat({B::le(0x1000, 8), B::le(8, 8)})},
      {"unknown letter before R",
       "zXR",
       {2, 0, 0x03},
       1,
       B::cat({B::le(0x1000, 4), B::le(8, 4), {0}})},
      {"aligned encoding",
       "zR",
       {1, 0x51},
       1,
       B::cat({B::le(0x1000, 4), B::le(8, 4), {0}})},
      {"indirect FDE pointers",
       "zR",
       {1, 0x83},
       1,
       B::cat({B::le(0x1000, 4), B::le(8, 4), {0}})},
      {"unknown format",
       "zR",
       {1, 0x07},
       1,
       B::cat({B::le(0x1000, 4), B::le(8, 4), {0}})},
      {"augmentation data past the CIE",
       "zR",
       {0x7f, 0x03},
       1,
       B::cat({B::le(0x1000, 4), B::le(8, 4), {0}})},
      {"start cut short", "zR", {1, 0x04}, 1, B::le(0x1000, 5)},
      {"length 0", "zR", {1, 0x03}, 1, B::cat({B::le(0x1000, 4), B::le(0, 4)})},
  };
  for (const Case &c : cases) {
    B frames;
    const size_t good = frames.cie("zR", {1, 0x03});
    frames.fde(good, B::cat({B::le(0x100, 4), B::le(1, 4), {0}}));
    const size_t bad = frames.cie(c.augmentation, c.extra, c.version);
    frames.fde(bad, c.fields);
    frames.fde(good, B::cat({B::le(0x200, 4), B::le(2, 4), {0}}));
    EXPECT_EQ(pairs(frames.read()), (Expected{{0x100, 1}, {0x200, 2}}))
        << c.name;
  }
}

TEST(FrameEntries, SurvivesBrokenEntryStructure) {
  B frames;
  const size_t common = frames.cie("zR", {1, 0x03});
  frames.fde(common, B::cat({B::le(0x100, 4), B::le(1, 4), {0}}));
  // A CIE pointer before the section's start, and one to an FDE.
  const size_t fde_at = frames.bytes.size();
  frames.raw(B::cat({B::le(4, 4), B::le(0x7fffffff, 4)}));
  frames.raw(B::cat({B::le(4, 4), B::le(frames.bytes.size() + 4 - fde_at, 4)}));
  frames.fde(common, B::cat({B::le(0x200, 4), B::le(2, 4), {0}}));
  // An over-long LEB128 number in the CIE.
  const size_t leb = frames.cie("zR", {1, 0x01});
  frames.fde(leb, B::cat({std::vector<uint8_t>(20, 0x80), {0x01}, {3}, {0}}));
  // The terminator ends the reading; what follows is ignored.
  frames.raw(B::le(0, 4));
  frames.fde(common, B::cat({B::le(0x300, 4), B::le(3, 4), {0}}));
  EXPECT_EQ(pairs(frames.read()), (Expected{{0x100, 1}, {0x200, 2}, {0, 3}}));

  // A length past the section's end ends the reading cleanly, and so does a
  // section cut inside a length field.
  B cut;
  const size_t c = cut.cie("zR", {1, 0x03});
  cut.fde(c, B::cat({B::le(0x100, 4), B::le(1, 4), {0}}));
  cut.raw(B::cat({B::le(0x1000, 4), B::le(4, 4)}));
  EXPECT_EQ(pairs(cut.read()), (Expected{{0x100, 1}}));
  cut.bytes.resize(cut.bytes.size() - 6);
  EXPECT_EQ(pairs(cut.read()), (Expected{{0x100, 1}}));
  EXPECT_TRUE(B().read().empty());
}

} // namespace

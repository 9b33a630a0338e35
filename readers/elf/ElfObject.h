// The parts of an ELF object that the ELF reader copies out of libelf:
// sections, symbols, relocations and the names at addresses, shared by the
// loader, the routine bounds, the decoding and the jump-table resolver;
// internal to the tool.
//
// Addresses are those of the file: virtual addresses in executables and
// libraries; in an object file every section begins at its own address 0, so
// an address names a place only together with its section.
#pragma once

#include "CodeBoundaries.h"
#include "ElfReader.h"
#include "FrameEntries.h"
#include "Routine.h"

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace structure {

namespace elf {

class Decoder;

using std::size_t;
using std::string;

constexpr uint64_t kNoAddress = std::numeric_limits<uint64_t>::max();

/// No instruction (or section) index.
constexpr size_t kNoIndex = static_cast<size_t>(-1);

/// Jump tables longer than this are not resolved.
constexpr uint64_t kMaxTableEntries = 4096;

/// How far the look-back for a jump table's form goes, in instructions.
constexpr size_t kMaxLookBack = 256;

// Relocation types that the readers give meaning to; x86-64 and i386 share
// the numbers of the dynamic ones.
constexpr uint32_t kRelocGlobDat = 6;
constexpr uint32_t kRelocJumpSlot = 7;
constexpr uint32_t kX8664Abs64 = 1;
constexpr uint32_t kX8664Pc32 = 2;
constexpr uint32_t kX8664Abs32 = 10;
constexpr uint32_t kX8664Abs32S = 11;
constexpr uint32_t kI386Abs32 = 1;
constexpr uint32_t kI386Pc32 = 2;
constexpr uint32_t kI386Plt32 = 4;
constexpr uint32_t kI386GotOff = 9;
constexpr uint32_t kI386GotPc = 10;

struct Section {
  string name;
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t address = 0;
  uint64_t size = 0;
  uint64_t entry_size = 0;
  /// The section's bytes in the file; empty for SHT_NOBITS.
  const unsigned char *bytes = nullptr;
  bool has_bytes = false;
  bool is_code = false;
};

struct Symbol {
  string name;
  uint64_t value = 0;
  /// The size of the function or object it names; 0 when not given.
  uint64_t size = 0;
  /// Index of the section that defines it; 0 when none does (undefined,
  /// absolute, common or an index this reader does not follow).
  size_t section = 0;
  unsigned char type = STT_NOTYPE;
  unsigned char bind = STB_LOCAL;
};

struct Relocation {
  uint64_t offset = 0;
  uint32_t type = 0;
  uint32_t symbol = 0;
  int64_t addend = 0;
  /// SHT_REL: the addend is in the bytes the relocation applies to.
  bool implicit_addend = false;
};

/// A symbol that can name an address, with the sort keys objdump uses to
/// choose among symbols of one address.
struct NameCandidate {
  uint64_t address = 0;
  size_t section = 0;
  unsigned char type = STT_NOTYPE;
  unsigned char bind = STB_LOCAL;
  string name;
};

/// One ELF object: the file itself, or one member of an archive.
struct ObjectFile {
  string member_name;
  bool code64 = true;
  bool class64 = true;
  bool relocatable = false;
  /// The entry point of an executable or library; kNoAddress when the file
  /// has none (an object file, or an entry of 0).
  uint64_t entry_point = kNoAddress;
  /// Whether the file has a static symbol table (SHT_SYMTAB).
  bool has_symbol_table = false;
  /// The code ranges of the `.eh_frame` FDEs (executables and libraries).
  std::vector<FrameRange> frames;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  /// Per section index, the relocations that apply to it (object files
  /// only), sorted by offset, equal offsets in file order.
  std::vector<std::vector<Relocation>> relocations;
  /// Per section index, the sorted addresses where a symbol begins.
  std::vector<std::vector<uint64_t>> boundaries;
  /// Symbols that name addresses, sorted by address and then preference.
  std::vector<NameCandidate> names;
  /// The instruction boundaries of the code, found as jump tables ask.
  std::shared_ptr<CodeBoundaries> code_boundaries =
      std::make_shared<CodeBoundaries>();
};

struct RoutineEntry {
  size_t object = 0;
  size_t section = 0;
  string name;
  uint64_t start = 0;
  uint64_t end = 0;
  /// The routine's instructions as first decoded, kept by the reader
  /// (kNoIndex: none kept, decode again).
  size_t kept = static_cast<size_t>(-1);
};

/// Whether [offset, offset + size) lies within a file of `file_size` bytes.
inline bool within(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

/// The number of bytes from `offset` that objdump skips as zeros in a
/// routine ending at `end` (0 when it decodes an instruction there): eight
/// or more zeros, in multiples of four unless they run to the end, or fewer
/// than three zeros that run to the end.
inline uint64_t zeros_skipped(const unsigned char *bytes, uint64_t offset,
                              uint64_t end) {
  uint64_t z = offset;
  while (z < end && bytes[z] == 0)
    ++z;
  const uint64_t run = z - offset;
  if (run == 0)
    return 0;
  if (z == end)
    return run >= 8 || run < 3 ? run : 0;
  return run >= 8 ? run & ~uint64_t(3) : 0;
}

/// The relocations of `list` that apply within [offset, offset + size).
inline std::pair<const Relocation *, const Relocation *>
relocations_within(const std::vector<Relocation> &list, uint64_t offset,
                   uint64_t size) {
  auto first = std::lower_bound(
      list.begin(), list.end(), offset,
      [](const Relocation &r, uint64_t o) { return r.offset < o; });
  auto last = first;
  while (last != list.end() && last->offset - offset < size)
    ++last;
  return {list.data() + (first - list.begin()),
          list.data() + (last - list.begin())};
}

/// Resolves the jump tables of `routine`, decoded from `entry` of `object`:
/// every indirect `jmp` that matches a jump-table form, with its bound and
/// every entry checked, gets its table's targets. Adds to `*counts` the
/// outcome of every indirect jump.
void resolve_jump_tables(const ObjectFile &object, const RoutineEntry &entry,
                         Decoder &decoder, Routine *routine,
                         JumpTableCounts *counts);

} // namespace elf

} // namespace structure

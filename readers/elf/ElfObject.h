// The parts of an ELF object that the ELF reader copies out of libelf, and
// the Capstone decoder it reads them with: shared by the reader and the
// jump-table resolver, internal to the tool.
//
// Addresses are those of the file: virtual addresses in executables and
// libraries; in an object file every section begins at its own address 0, so
// an address names a place only together with its section.
#pragma once

#include "ElfReader.h"
#include "Routine.h"

#include <capstone/capstone.h>
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace elf {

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
  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  /// Per section index, the relocations that apply to it (object files
  /// only), sorted by offset, equal offsets in file order.
  std::vector<std::vector<Relocation>> relocations;
  /// Per section index, the sorted addresses where a symbol begins.
  std::vector<std::vector<uint64_t>> boundaries;
  /// Symbols that name addresses, sorted by address and then preference.
  std::vector<NameCandidate> names;
};

struct RoutineEntry {
  size_t object = 0;
  size_t section = 0;
  string name;
  uint64_t start = 0;
  uint64_t end = 0;
};

/// The general-purpose register a Capstone register belongs to (1 to 16),
/// the instruction pointer (17), or 0 for any other register.
inline std::vector<unsigned char> register_families(csh handle) {
  static const char *const kFamilies[][5] = {
      {"al", "ah", "ax", "eax", "rax"},    {"bl", "bh", "bx", "ebx", "rbx"},
      {"cl", "ch", "cx", "ecx", "rcx"},    {"dl", "dh", "dx", "edx", "rdx"},
      {"sil", "si", "esi", "rsi", ""},     {"dil", "di", "edi", "rdi", ""},
      {"bpl", "bp", "ebp", "rbp", ""},     {"spl", "sp", "esp", "rsp", ""},
      {"r8b", "r8w", "r8d", "r8", ""},     {"r9b", "r9w", "r9d", "r9", ""},
      {"r10b", "r10w", "r10d", "r10", ""}, {"r11b", "r11w", "r11d", "r11", ""},
      {"r12b", "r12w", "r12d", "r12", ""}, {"r13b", "r13w", "r13d", "r13", ""},
      {"r14b", "r14w", "r14d", "r14", ""}, {"r15b", "r15w", "r15d", "r15", ""},
      {"ip", "eip", "rip", "", ""},
  };
  std::vector<unsigned char> families(X86_REG_ENDING, 0);
  for (unsigned reg = 1; reg < X86_REG_ENDING; ++reg) {
    const char *name = cs_reg_name(handle, reg);
    if (!name)
      continue;
    for (unsigned f = 0; f < sizeof kFamilies / sizeof kFamilies[0]; ++f)
      for (const char *member : kFamilies[f])
        if (*member && std::strcmp(member, name) == 0)
          families[reg] = static_cast<unsigned char>(f + 1);
  }
  return families;
}

constexpr unsigned char kInstructionPointer = 17;

/// Two Capstone handles for one mode: a fast one without operand details
/// for the sweep through a routine, and one with details for the few
/// instructions whose operands matter (jumps, calls, the jump-table forms).
class Decoder {
public:
  explicit Decoder(bool code64) {
    const cs_mode mode = code64 ? CS_MODE_64 : CS_MODE_32;
    ok = cs_open(CS_ARCH_X86, mode, &fast) == CS_ERR_OK;
    if (ok && cs_open(CS_ARCH_X86, mode, &detailed) != CS_ERR_OK) {
      cs_close(&fast);
      ok = false;
    }
    if (!ok)
      return;
    cs_option(detailed, CS_OPT_DETAIL, CS_OPT_ON);
    fast_insn = cs_malloc(fast);
    detailed_insn = cs_malloc(detailed);
    ok = fast_insn && detailed_insn;
    families = register_families(detailed);
  }
  ~Decoder() {
    if (fast_insn)
      cs_free(fast_insn, 1);
    if (detailed_insn)
      cs_free(detailed_insn, 1);
    if (fast)
      cs_close(&fast);
    if (detailed)
      cs_close(&detailed);
  }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  /// Decodes the instruction at `address` from `bytes` (`size` available)
  /// into `current()`, without operand details; false when the bytes are no
  /// instruction.
  bool decode(const unsigned char *bytes, size_t size, uint64_t address) {
    return ok && run(fast, fast_insn, bytes, size, address);
  }
  const cs_insn &current() const { return *fast_insn; }

  /// Decodes as `decode` does, into `detail()` with operand details.
  bool decode_detailed(const unsigned char *bytes, size_t size,
                       uint64_t address) {
    return ok && run(detailed, detailed_insn, bytes, size, address);
  }
  const cs_insn &detail() const { return *detailed_insn; }
  const cs_x86 &x86() const { return detailed_insn->detail->x86; }

  unsigned char family(unsigned reg) const {
    return reg < families.size() ? families[reg] : 0;
  }

  /// The registers the instruction in `detail()` reads and writes,
  /// explicitly or not; false when Capstone cannot tell.
  bool registers_accessed(cs_regs read, uint8_t *read_count, cs_regs written,
                          uint8_t *written_count) const {
    return cs_regs_access(detailed, detailed_insn, read, read_count, written,
                          written_count) == CS_ERR_OK;
  }

private:
  static bool run(csh handle, cs_insn *insn, const unsigned char *bytes,
                  size_t size, uint64_t address) {
    const uint8_t *code = bytes;
    size_t left = size;
    uint64_t at = address;
    return cs_disasm_iter(handle, &code, &left, &at, insn);
  }

  csh fast = 0;
  csh detailed = 0;
  bool ok = false;
  cs_insn *fast_insn = nullptr;
  cs_insn *detailed_insn = nullptr;
  std::vector<unsigned char> families;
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

/// Decodes the instructions of [start, end) of `section` (as objdump does:
/// zero runs skipped, the last instruction may run past `end`) and calls
/// `visit(address, size, decoded)` for each; `decoded` is false for bytes
/// that are no instruction (one byte each).
template <typename Visit>
void decode_range(Decoder &decoder, const Section &section, uint64_t start,
                  uint64_t end, Visit visit) {
  uint64_t offset = start - section.address;
  const uint64_t stop = end - section.address;
  while (offset < stop) {
    const uint64_t skipped = zeros_skipped(section.bytes, offset, stop);
    if (skipped != 0) {
      offset += skipped;
      continue;
    }
    const uint64_t address = section.address + offset;
    if (decoder.decode(section.bytes + offset, section.size - offset,
                       address)) {
      const uint64_t size = decoder.current().size;
      visit(address, size, true);
      offset += size;
    } else {
      visit(address, 1, false);
      offset += 1;
    }
  }
}

/// Resolves the jump tables of `routine`, decoded from `entry` of `object`:
/// every indirect `jmp` that matches a jump-table form, with its bound and
/// every entry checked, gets its table's targets. Adds to `*counts` the
/// outcome of every indirect jump.
void resolve_jump_tables(const ObjectFile &object, const RoutineEntry &entry,
                         Decoder &decoder, Routine *routine,
                         JumpTableCounts *counts);

} // namespace elf

// The instruction decoder of the ELF reader: Capstone handles for one mode,
// the register families the jump-table resolver compares, and the sweep that
// decodes a range of a code section as objdump does.
#pragma once

#include "ElfObject.h"

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace elf {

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

} // namespace elf

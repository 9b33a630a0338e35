// The instruction decoder of the ELF reader, over Zydis: one instruction at a
// time, its length and mnemonic at once and its operands when asked for,
// its text in Intel syntax as objdump writes it, the register families the
// jump-table resolver compares, and the sweep that decodes a range of a code
// section as objdump does.
#pragma once

#include "ElfObject.h"

#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace structure {

namespace elf {

/// The register family of the instruction pointer; families 1 to 16 are the
/// general-purpose registers (a, b, c, d, si, di, bp, sp, r8 ... r15), 0 is
/// any other register or none.
constexpr unsigned char kInstructionPointer = 17;

/// A memory operand. `segment` is set only by a segment override prefix.
struct MemoryOperand {
  ZydisRegister segment = ZYDIS_REGISTER_NONE;
  ZydisRegister base = ZYDIS_REGISTER_NONE;
  ZydisRegister index = ZYDIS_REGISTER_NONE;
  uint8_t scale = 0;
  int64_t disp = 0;
};

/// One operand of an instruction, as the reader and the resolver compare
/// them.
struct Operand {
  ZydisOperandType type = ZYDIS_OPERAND_TYPE_UNUSED;
  ZydisRegister reg = ZYDIS_REGISTER_NONE;
  /// An immediate, sign-extended to 64 bits; for a relative branch, its
  /// absolute target.
  int64_t imm = 0;
  MemoryOperand mem;
  /// Register and memory operands: their width in bytes.
  uint16_t size = 0;
};

/// Decodes x86-64 or 32-bit x86 instructions.
class Decoder {
public:
  explicit Decoder(bool code64);
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  /// Decodes the instruction at `address` from `bytes` (`size` available);
  /// false when the bytes are no instruction. Its operands are decoded when
  /// first asked for.
  bool decode(const unsigned char *bytes, size_t size, uint64_t address);

  /// The current instruction's length, mnemonic and address.
  unsigned length() const { return instruction.length; }
  ZydisMnemonic mnemonic() const { return instruction.mnemonic; }
  uint64_t address() const { return runtime_address; }

  /// The current instruction's visible operands (those its text shows).
  unsigned operand_count();
  Operand operand(unsigned index);

  /// The register families the current instruction writes (bit f for
  /// family f), explicitly or not, and whether it may store to memory.
  uint32_t written_families();
  bool writes_memory();

  /// The current instruction's text in Intel syntax as objdump writes it:
  /// prefixes and mnemonic, padded to six characters, then the operands
  /// separated by commas. A branch target is written as its hexadecimal
  /// address, followed by ` <NAME>` when `target_name` is not empty.
  void format(std::string *text, const std::string &target_name = "");

  /// The family of register `reg`.
  unsigned char family(ZydisRegister reg) const {
    return static_cast<size_t>(reg) < families.size() ? families[reg] : 0;
  }

  bool is_64_bit() const { return code64; }

private:
  bool decode_operands();
  void append_prefixes(std::string *text) const;
  void append_padding_prefixes(std::string *text) const;
  bool append_string_operation(std::string *text) const;
  void append_operand(unsigned index, const std::string &target_name,
                      std::string *text);
  void append_mask(std::string *text) const;

  bool code64;
  bool ok = false;
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  ZydisDecoderContext context;
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  bool operands_decoded = false;
  uint64_t runtime_address = 0;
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
      const uint64_t size = decoder.length();
      visit(address, size, true);
      offset += size;
    } else {
      visit(address, 1, false);
      offset += 1;
    }
  }
}

} // namespace elf

} // namespace structure

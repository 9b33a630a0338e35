// Decodes instructions with Zydis and writes their text as objdump's Intel
// syntax does: objdump's names of the condition codes (`ja`, `sete`,
// `cmovg`), sizes on every memory operand (`DWORD PTR [rbp-0x4]`), an
// encoded zero displacement kept (`[rax+rax*1+0x0]`), absolute memory as
// `ds:0x601040`, immediates unsigned at their operand's width, branch
// targets as bare hexadecimal addresses, operands separated by a comma
// alone.
#include "Decoder.h"

#include <cstring>

namespace structure {

namespace elf {
namespace {

/// Zydis's names of the condition codes whose objdump names differ.
const char *objdump_condition(const char *zydis) {
  static const char *const kNames[][2] = {
      {"nb", "ae"}, {"z", "e"},   {"nz", "ne"},
      {"nbe", "a"}, {"nl", "ge"}, {"nle", "g"},
  };
  // Whole names are compared, so `nb` does not match `nbe`. Conditions that are spelled alike in
  // both get null and are left as they are.
  for (const auto &name : kNames)
    if (std::strcmp(zydis, name[0]) == 0)
      return name[1];
  return nullptr;
}

/// Gives a conditional mnemonic objdump's name: `jnbe` is `ja`, `setz` is
/// `sete`, `cmovnle` is `cmovg`.
void rename_condition(std::string *mnemonic) {
  static const char *const kConditional[] = {"j", "set", "cmov"};
  for (const char *stem : kConditional) {
    const size_t n = std::strlen(stem);
    if (mnemonic->compare(0, n, stem) != 0)
      continue;
    // A mnemonic that merely begins with a stem is left alone: `jmp` leaves `mp`, which is not in
    // the table.
    if (const char *condition = objdump_condition(mnemonic->c_str() + n)) {
      mnemonic->replace(n, std::string::npos, condition);
      return;
    }
  }
}

/// Pads a mnemonic (and its prefixes) to six characters, then a blank.
void pad_mnemonic(std::string *text) {
  const size_t start = text->rfind(' ') == std::string::npos
                           ? 0
                           : 0; // prefixes count towards the width
  // `ja` gets four blanks here and one below, so operands start at column seven; a text of six
  // characters or more gets just the one blank.
  if (text->size() - start < 6)
    text->append(6 - (text->size() - start), ' ');
  text->push_back(' ');
}

// Indexed by the comparison's immediate, 0 to 7, so the order must not change.
const char *const kIntegerPredicates[] = {"eq",  "lt",  "le",  "false",
                                          "neq", "nlt", "nle", "true"};

// Indexed by the comparison's immediate, 0 to 31. SSE comparisons use the first eight entries, AVX
// ones the whole table.
const char *const kFloatingPredicates[] = {
    "eq",     "lt",     "le",    "unord",  "neq",    "nlt",     "nle",
    "ord",    "eq_uq",  "nge",   "ngt",    "false",  "neq_oq",  "ge",
    "gt",     "true",   "eq_os", "lt_oq",  "le_oq",  "unord_s", "neq_us",
    "nlt_uq", "nle_uq", "ord_s", "eq_us",  "nge_uq", "ngt_uq",  "false_os",
    "neq_os", "ge_oq",  "gt_oq", "true_us"};

void append_hex(uint64_t value, std::string *text) {
  // A 64-bit value has at most 16 hexadecimal digits. They are gathered lowest first and written
  // out backwards; the do-while makes zero come out as `0`.
  char digits[17];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n > 0)
    text->push_back(digits[--n]);
}

/// The families of every Zydis register, by the register each lies in.
std::vector<unsigned char> register_families() {
  // The position in this list fixes the family number (position plus one), so RIP, the
  // seventeenth, must stay in step with `kInstructionPointer`.
  static const ZydisRegister kLargest[] = {
      ZYDIS_REGISTER_RAX, ZYDIS_REGISTER_RBX, ZYDIS_REGISTER_RCX,
      ZYDIS_REGISTER_RDX, ZYDIS_REGISTER_RSI, ZYDIS_REGISTER_RDI,
      ZYDIS_REGISTER_RBP, ZYDIS_REGISTER_RSP, ZYDIS_REGISTER_R8,
      ZYDIS_REGISTER_R9,  ZYDIS_REGISTER_R10, ZYDIS_REGISTER_R11,
      ZYDIS_REGISTER_R12, ZYDIS_REGISTER_R13, ZYDIS_REGISTER_R14,
      ZYDIS_REGISTER_R15, ZYDIS_REGISTER_RIP,
  };
  std::vector<unsigned char> families(ZYDIS_REGISTER_MAX_VALUE + 1, 0);
  for (int reg = ZYDIS_REGISTER_NONE + 1; reg <= ZYDIS_REGISTER_MAX_VALUE;
       ++reg) {
    // Parts of a register share its family: `al`, `ax` and `eax` all lie in `rax` and get 1. The
    // 64-bit mode is used whatever mode the decoder itself has, so the numbers are the same for
    // both. Registers that lie in none of the listed ones keep 0.
    const ZydisRegister largest = ZydisRegisterGetLargestEnclosing(
        ZYDIS_MACHINE_MODE_LONG_64, static_cast<ZydisRegister>(reg));
    for (unsigned f = 0; f < sizeof kLargest / sizeof kLargest[0]; ++f)
      if (largest == kLargest[f])
        families[reg] = static_cast<unsigned char>(f + 1);
  }
  return families;
}

/// The AVX-512 integer comparisons whose predicate objdump writes in the
/// mnemonic.
bool is_integer_comparison(ZydisMnemonic mnemonic) {
  switch (mnemonic) {
  case ZYDIS_MNEMONIC_VPCMPB:
  case ZYDIS_MNEMONIC_VPCMPUB:
  case ZYDIS_MNEMONIC_VPCMPW:
  case ZYDIS_MNEMONIC_VPCMPUW:
  case ZYDIS_MNEMONIC_VPCMPD:
  case ZYDIS_MNEMONIC_VPCMPUD:
  case ZYDIS_MNEMONIC_VPCMPQ:
  case ZYDIS_MNEMONIC_VPCMPUQ:
    return true;
  default:
    return false;
  }
}

/// For the floating-point comparisons whose predicate objdump writes in the
/// mnemonic, how many predicates it names (8 for SSE, 32 for AVX); else 0.
unsigned floating_comparison(ZydisMnemonic mnemonic) {
  // The number returned is also the bound `format` puts on the immediate before it indexes
  // `kFloatingPredicates`, so it must not exceed that table's length.
  switch (mnemonic) {
  case ZYDIS_MNEMONIC_CMPSS:
  case ZYDIS_MNEMONIC_CMPSD:
  case ZYDIS_MNEMONIC_CMPPS:
  case ZYDIS_MNEMONIC_CMPPD:
    return 8;
  case ZYDIS_MNEMONIC_VCMPSS:
  case ZYDIS_MNEMONIC_VCMPSD:
  case ZYDIS_MNEMONIC_VCMPPS:
  case ZYDIS_MNEMONIC_VCMPPD:
    return 32;
  default:
    return 0;
  }
}

} // namespace

Decoder::Decoder(bool code64) : code64(code64) {
  // `ok` gathers the outcome of each set-up step. If one fails, `decode` returns false from then
  // on, so callers see bytes that are no instruction rather than an exception.
  ok =
      ZYAN_SUCCESS(ZydisDecoderInit(
          &decoder,
          code64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
          code64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32)) &&
      ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL));
  // These settings bring Zydis's operand text close to objdump's: a size on memory operands, `*1`
  // kept, numbers without leading zeros, immediates unsigned. `append_operand` rewrites what still
  // differs.
  const std::pair<ZydisFormatterProperty, ZyanUPointer> properties[] = {
      {ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE},
      {ZYDIS_FORMATTER_PROP_UPPERCASE_TYPECASTS, ZYAN_TRUE},
      {ZYDIS_FORMATTER_PROP_FORCE_RELATIVE_RIPREL, ZYAN_TRUE},
      {ZYDIS_FORMATTER_PROP_FORCE_SCALE_ONE, ZYAN_TRUE},
      {ZYDIS_FORMATTER_PROP_DISP_PADDING, ZYDIS_PADDING_DISABLED},
      {ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED},
      {ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE, ZYDIS_PADDING_DISABLED},
      {ZYDIS_FORMATTER_PROP_ADDR_PADDING_RELATIVE, ZYDIS_PADDING_DISABLED},
      {ZYDIS_FORMATTER_PROP_IMM_SIGNEDNESS, ZYDIS_SIGNEDNESS_UNSIGNED},
  };
  for (const auto &property : properties)
    ok = ok && ZYAN_SUCCESS(ZydisFormatterSetProperty(
                   &formatter, property.first, property.second));
  families = register_families();
}

bool Decoder::decode(const unsigned char *bytes, size_t size,
                     uint64_t address) {
  // Operands belong to one instruction, so they are marked stale before each decode; otherwise the
  // next query would answer with those of the previous instruction.
  operands_decoded = false;
  runtime_address = address;
  return ok && ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(
                   &decoder, &context, bytes, size, &instruction));
}

// Fills `operands` once per instruction, and the accessors below all go through it. Sweeps that
// need only lengths, such as `decode_range`, never pay for it. It relies on `context` and
// `instruction` as the last successful `decode` left them.
bool Decoder::decode_operands() {
  if (!operands_decoded) {
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder, &context,
                                                 &instruction, operands,
                                                 ZYDIS_MAX_OPERAND_COUNT)))
      return false;
    operands_decoded = true;
  }
  return true;
}

unsigned Decoder::operand_count() {
  return decode_operands() ? instruction.operand_count_visible : 0;
}

Operand Decoder::operand(unsigned index) {
  Operand result;
  // The bound is the full count, hidden operands included, so indexes from `operand_count()`
  // upwards reach the implicit ones. Past the end, or when operands cannot be decoded, the result
  // has type UNUSED.
  if (!decode_operands() || index >= instruction.operand_count)
    return result;
  const ZydisDecodedOperand &op = operands[index];
  result.type = op.type;
  switch (op.type) {
  case ZYDIS_OPERAND_TYPE_REGISTER:
    result.reg = op.reg.value;
    result.size = static_cast<uint16_t>(op.size / 8);
    break;
  case ZYDIS_OPERAND_TYPE_MEMORY:
    // Zydis reports an implied segment even without a prefix; copying it would make operands look
    // overridden when they are not.
    if ((instruction.attributes & ZYDIS_ATTRIB_HAS_SEGMENT) != 0)
      result.mem.segment = op.mem.segment;
    result.mem.base = op.mem.base;
    result.mem.index = op.mem.index;
    // Without an index the scale means nothing; a fixed 0 lets equal addresses compare equal.
    result.mem.scale = op.mem.index == ZYDIS_REGISTER_NONE ? 0 : op.mem.scale;
    result.mem.disp = op.mem.disp.value;
    result.size = static_cast<uint16_t>(op.size / 8);
    break;
  case ZYDIS_OPERAND_TYPE_IMMEDIATE:
    if (op.imm.is_relative) {
      ZyanU64 target = 0;
      ZydisCalcAbsoluteAddress(&instruction, &op, runtime_address, &target);
      // In 32-bit code addresses wrap at 4 GiB: a sum of 0x100000010 is the target 0x10.
      result.imm = static_cast<int64_t>(code64 ? target : target & 0xffffffffu);
    } else {
      result.imm = op.imm.value.s;
    }
    break;
  default:
    break;
  }
  return result;
}

uint32_t Decoder::written_families() {
  // When the operands are unknown, every family counts as written, so a caller tracking register
  // values keeps none by mistake.
  if (!decode_operands())
    return ~uint32_t(0);
  uint32_t written = 0;
  // Runs over hidden operands as well. `pop rbx` writes rbx (family 2) and, implicitly, rsp
  // (family 8), giving 0x104. Registers outside the families, such as the flags, set bit 0.
  for (unsigned i = 0; i < instruction.operand_count; ++i) {
    const ZydisDecodedOperand &op = operands[i];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
        (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0)
      written |= uint32_t(1) << family(op.reg.value);
  }
  return written;
}

bool Decoder::writes_memory() {
  // As with the registers, unknown operands are taken as the worst case, a store.
  if (!decode_operands())
    return true;
  // Hidden operands count, so the stack store of a `push` is seen. An AGEN operand, as in `lea`,
  // only computes an address and touches no memory.
  for (unsigned i = 0; i < instruction.operand_count; ++i) {
    const ZydisDecodedOperand &op = operands[i];
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        op.mem.type != ZYDIS_MEMOP_TYPE_AGEN &&
        (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0)
      return true;
  }
  return false;
}

// Writes the prefixes in a fixed order, whatever their order in the bytes. Each ends in a blank,
// and since they go into the same text as the mnemonic, they count towards its padding: `rep stos`
// is already eight characters and gets one blank.
void Decoder::append_prefixes(std::string *text) const {
  const ZydisInstructionAttributes a = instruction.attributes;
  const bool string_operation =
      instruction.meta.category == ZYDIS_CATEGORY_STRINGOP;
  if (a & ZYDIS_ATTRIB_HAS_XACQUIRE)
    text->append("xacquire ");
  if (a & ZYDIS_ATTRIB_HAS_XRELEASE)
    text->append("xrelease ");
  if (a & ZYDIS_ATTRIB_HAS_LOCK)
    text->append("lock ");
  if (a & ZYDIS_ATTRIB_HAS_REP)
    text->append("rep ");
  if (a & ZYDIS_ATTRIB_HAS_REPE)
    text->append(string_operation ? "repz " : "repe ");
  if (a & ZYDIS_ATTRIB_HAS_REPNE)
    text->append(string_operation ? "repnz " : "repne ");
  if (a & ZYDIS_ATTRIB_HAS_BND)
    text->append("bnd ");
  if (a & ZYDIS_ATTRIB_HAS_NOTRACK)
    text->append("notrack ");
}

void Decoder::append_operand(unsigned index, const std::string &target_name,
                             std::string *text) {
  const ZydisDecodedOperand &op = operands[index];
  if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
    // `operand` turns the relative immediate into the absolute target, cut to 32 bits in 32-bit
    // code; the name in angle brackets is appended only when the caller has one.
    append_hex(static_cast<uint64_t>(operand(index).imm), text);
    if (!target_name.empty()) {
      text->append(" <");
      text->append(target_name);
      text->push_back('>');
    }
    return;
  }
  // No encoding means that the opcode implies the operand and no byte spells it, like the count in
  // the short form of `shl eax,1`.
  const bool implicit = op.encoding == ZYDIS_OPERAND_ENCODING_NONE;
  if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
      op.reg.value >= ZYDIS_REGISTER_ST0 &&
      op.reg.value <= ZYDIS_REGISTER_ST7) {
    // x87: `st` for the implied top of the stack, else `st(N)`.
    const int n = op.reg.value - ZYDIS_REGISTER_ST0;
    if (implicit && n == 0) {
      text->append("st");
    } else {
      text->append("st(");
      text->push_back(static_cast<char>('0' + n));
      text->push_back(')');
    }
    return;
  }
  // An implied immediate is written in decimal, `1` rather than `0x1`.
  if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && implicit) {
    text->append(std::to_string(op.imm.value.u));
    return;
  }
  char buffer[256];
  // If Zydis cannot format the operand, nothing is appended, and the separating comma written by
  // `format` stays.
  if (!ZYAN_SUCCESS(ZydisFormatterFormatOperand(&formatter, &instruction, &op,
                                                buffer, sizeof buffer,
                                                runtime_address, nullptr)))
    return;
  // Zydis writes hexadecimal digits in capitals, objdump in small letters.
  for (char *c = buffer; *c != 0; ++c)
    if (*c >= 'A' && *c <= 'F')
      *c = static_cast<char>(*c - 'A' + 'a');
  if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) {
    text->append(buffer);
    return;
  }
  // The size in capitals, as objdump writes it: `DWORD PTR`.
  const char *rest = buffer;
  if (const char *ptr = std::strstr(buffer, " ptr ")) {
    // Copies up to and including `ptr`: the four characters from `ptr` on are the blank and the
    // word. `rest` then begins at the blank before the segment or bracket.
    for (const char *c = buffer; c < ptr + 4; ++c)
      text->push_back(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 32) : *c);
    rest = ptr + 4;
  }
  const char *open = std::strchr(rest, '[');
  const char *close = std::strrchr(rest, ']');
  // Text without a bracket pair has nothing to rewrite and goes out as it stands.
  if (open == nullptr || close == nullptr || close < open) {
    text->append(rest);
    return;
  }
  if (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP) {
    // objdump adds the displacement as an unsigned number.
    text->append(rest, open + 1);
    text->append(op.mem.base == ZYDIS_REGISTER_RIP ? "rip+0x" : "eip+0x");
    // A displacement of -4 is written as `rip+0xfffffffffffffffc`. `close` still points at the
    // bracket, so the line below adds it and whatever follows it.
    append_hex(static_cast<uint64_t>(op.mem.disp.value), text);
    text->append(close);
    return;
  }
  if (op.mem.base == ZYDIS_REGISTER_NONE &&
      op.mem.index == ZYDIS_REGISTER_NONE) {
    // Absolute memory: `ds:0x601040`, or the override's segment.
    text->append(rest, open);
    // A colon just before the bracket shows that an override's segment is already written:
    // `fs:[0x28]` becomes `fs:0x28`, while `[0x601040]` gets `ds:`. The brackets are dropped
    // either way.
    if (open == rest || open[-1] != ':')
      text->append("ds:");
    text->append(open + 1, close);
    text->append(close + 1);
    return;
  }
  text->append(rest, close);
  // A zero displacement that is present in the encoding is put back before the closing bracket;
  // `[rax]` encoded without one stays `[rax]`.
  if (op.mem.disp.has_displacement && op.mem.disp.value == 0)
    text->append("+0x0");
  text->append(close);
}

// Writes a string instruction with both operands spelled out. It returns false before touching
// `text` when the name is not one it knows, so that `format` can go on with its general path and
// the prefixes already written.
bool Decoder::append_string_operation(std::string *text) const {
  // movsq is `movs QWORD PTR es:[rdi],QWORD PTR ds:[rsi]`.
  static const char *const kSizes[] = {"BYTE PTR ", "WORD PTR ", "DWORD PTR ",
                                       "QWORD PTR "};
  static const char *const kAccumulators[] = {"al", "ax", "eax", "rax"};
  // An index into both tables: 1, 2 and 3 for 16, 32 and 64 bits, and the byte forms for any other
  // width.
  const unsigned size = instruction.operand_width == 16   ? 1
                        : instruction.operand_width == 32 ? 2
                        : instruction.operand_width == 64 ? 3
                                                          : 0;
  const char *name = ZydisMnemonicGetString(instruction.mnemonic);
  // The names handled are four letters and a size letter, `movs` and `q`; the size letter is
  // dropped because the operands show the size.
  if (name == nullptr || std::strlen(name) != 5)
    return false;
  const std::string stem(name, 4);
  const char *di = instruction.address_width == 64   ? "rdi"
                   : instruction.address_width == 16 ? "di"
                                                     : "edi";
  const char *si = instruction.address_width == 64   ? "rsi"
                   : instruction.address_width == 16 ? "si"
                                                     : "esi";
  const std::string destination = std::string(kSizes[size]) + "es:[" + di + "]";
  const std::string source = std::string(kSizes[size]) + "ds:[" + si + "]";
  const std::string accumulator = kAccumulators[size];
  std::string first, second;
  // The order of the operands differs by instruction: the destination comes first for `movs` and
  // `stos`, but second for `scas` and `cmps`, which only compare.
  if (stem == "movs") {
    first = destination;
    second = source;
  } else if (stem == "stos") {
    first = destination;
    second = accumulator;
  } else if (stem == "lods") {
    first = accumulator;
    second = source;
  } else if (stem == "scas") {
    first = accumulator;
    second = destination;
  } else if (stem == "cmps") {
    first = source;
    second = destination;
  } else {
    return false;
  }
  text->append(stem);
  pad_mnemonic(text);
  text->append(first);
  text->push_back(',');
  text->append(second);
  return true;
}

// Builds the text in order: prefixes, mnemonic, padding, operands. It must follow a successful
// `decode`, and it leaves `text` empty when the operands cannot be decoded.
void Decoder::format(std::string *text, const std::string &target_name) {
  text->clear();
  if (!decode_operands())
    return;
  append_prefixes(text);
  // The category is tested first because SSE has a `movsd` and a `cmpsd` of its own, which must
  // not be written as string instructions.
  if (instruction.meta.category == ZYDIS_CATEGORY_STRINGOP &&
      append_string_operation(text))
    return;
  // The operands shown; the write mask is a decoration of the first.
  unsigned shown[ZYDIS_MAX_OPERAND_COUNT];
  // `shown` keeps positions in `operands`, not copies, because `append_operand` looks operands up
  // by index. Lowering `count` later drops operands from the end.
  unsigned count = 0;
  for (unsigned i = 0; i < instruction.operand_count_visible; ++i)
    if (operands[i].encoding != ZYDIS_OPERAND_ENCODING_MASK)
      shown[count++] = i;
  std::string mnemonic = ZydisMnemonicGetString(instruction.mnemonic);
  if (instruction.mnemonic == ZYDIS_MNEMONIC_NOP) {
    // `nop r/m, reg` (0f 1f): objdump shows the memory operand alone, after
    // the prefixes that pad it; `66 90` is `xchg ax,ax`.
    append_padding_prefixes(text);
    if (count > 1)
      count = 1;
    // `66 90` has a single 0x66, for which no `data16` is written, so the text is just `xchg
    // ax,ax`; a second 0x66 would put `data16 ` in front.
    if (instruction.opcode == 0x90 && instruction.operand_width == 16) {
      text->append("xchg   ax,ax");
      return;
    }
  } else if (instruction.mnemonic == ZYDIS_MNEMONIC_MOV && count == 2 &&
             operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
             operands[1].size == 64) {
    mnemonic = "movabs";
  } else {
    rename_condition(&mnemonic);
  }
  const ZydisDecodedOperand *last =
      count ? &operands[shown[count - 1]] : nullptr;
  // Only an immediate that is present in the bytes can be a predicate; one implied by the opcode
  // is an ordinary operand.
  const bool predicate_immediate =
      last != nullptr && last->type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
      last->encoding != ZYDIS_OPERAND_ENCODING_NONE;
  const unsigned predicate =
      predicate_immediate ? static_cast<unsigned>(last->imm.value.u & 0xff) : 0;
  const unsigned floating = floating_comparison(instruction.mnemonic);
  // `floating` is 0 for other instructions, so the test then fails for any predicate. A predicate
  // beyond the named ones stays visible as a plain immediate operand.
  if (predicate_immediate && predicate < floating) {
    // `cmpsd xmm1,xmm5,0x6` is `cmpnlesd xmm1,xmm5`.
    mnemonic.insert(mnemonic.size() - 2, kFloatingPredicates[predicate]);
    --count;
  } else if (predicate_immediate && predicate < 8 &&
             is_integer_comparison(instruction.mnemonic)) {
    // `vpcmpub k1,ymm2,ymm3,0x4` is `vpcmpnequb k1,ymm2,ymm3`.
    mnemonic.insert(5, kIntegerPredicates[predicate]);
    --count;
  }
  text->append(mnemonic);
  // An instruction without operands, such as `ret`, ends here so that no padding trails it.
  if (count == 0)
    return;
  pad_mnemonic(text);
  for (unsigned k = 0; k < count; ++k) {
    if (k != 0)
      text->push_back(',');
    append_operand(shown[k], target_name, text);
    // The mask was left out of `shown` and is attached to the first operand, before the comma.
    if (k == 0)
      append_mask(text);
  }
}

void Decoder::append_mask(std::string *text) const {
  const ZydisRegister mask = instruction.avx.mask.reg;
  // k0 as a write mask means no masking, so it is not shown.
  if (mask == ZYDIS_REGISTER_NONE || mask == ZYDIS_REGISTER_K0)
    return;
  text->append("{k");
  text->push_back(static_cast<char>('0' + (mask - ZYDIS_REGISTER_K0)));
  text->push_back('}');
  // The EVEX fields are meaningful only under that encoding, so it is tested before `z` is read.
  // With mask k2 and the zeroing bit set the text is `{k2}{z}`.
  if (instruction.encoding == ZYDIS_INSTRUCTION_ENCODING_EVEX &&
      instruction.raw.evex.z != 0)
    text->append("{z}");
}

void Decoder::append_padding_prefixes(std::string *text) const {
  unsigned operand_size = 0;
  for (unsigned i = 0; i < instruction.raw.prefix_count; ++i)
    if (instruction.raw.prefixes[i].value == 0x66)
      ++operand_size;
  // Counting from 1 leaves out the first 0x66, which acts as the operand size. With prefixes 66 66
  // 2e the text begins `data16 cs `.
  for (unsigned i = 1; i < operand_size; ++i)
    text->append("data16 ");
  for (unsigned i = 0; i < instruction.raw.prefix_count; ++i)
    if (instruction.raw.prefixes[i].value == 0x2e)
      text->append("cs ");
}

} // namespace elf

} // namespace structure

// Reads the comparison that ends a block, following the values the block
// moves between registers and stack slots (see ValueTests.h).
#include "ValueTests.h"

#include "Conditions.h"

#include <cctype>
#include <map>

namespace structure {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Blanks are dropped as well as case, so `DWORD PTR [rbp - 0x8]` becomes `dwordptr[rbp-0x8]`;
// spellings that differ only in spacing or case then give one memory key.
std::string lowered(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t')
      out.push_back(
          static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

/// The family (1 to 16) and width of a general-purpose register name; 0
/// for any other name and for `ah`, `bh`, `ch`, `dh`.
unsigned register_family(std::string name, unsigned *width) {
  if (!name.empty() && name[0] == '%')
    name.erase(0, 1);
  // The row number is the identity of the register in `r:N` keys, and `place_text` indexes a table
  // of its own with it, so both tables must keep the same row order.
  static const char *const kNames[16][4] = {
      {"rax", "eax", "ax", "al"},      {"rbx", "ebx", "bx", "bl"},
      {"rcx", "ecx", "cx", "cl"},      {"rdx", "edx", "dx", "dl"},
      {"rsi", "esi", "si", "sil"},     {"rdi", "edi", "di", "dil"},
      {"rbp", "ebp", "bp", "bpl"},     {"rsp", "esp", "sp", "spl"},
      {"r8", "r8d", "r8w", "r8b"},     {"r9", "r9d", "r9w", "r9b"},
      {"r10", "r10d", "r10w", "r10b"}, {"r11", "r11d", "r11w", "r11b"},
      {"r12", "r12d", "r12w", "r12b"}, {"r13", "r13d", "r13w", "r13b"},
      {"r14", "r14d", "r14w", "r14b"}, {"r15", "r15d", "r15w", "r15b"}};
  static const unsigned kWidths[4] = {8, 4, 2, 1};
  for (unsigned f = 0; f < 16; ++f)
    for (unsigned w = 0; w < 4; ++w)
      if (name == kNames[f][w]) {
        *width = kWidths[w];
        // Families count from 1 so that 0 can mean no register: `edi` is in row 5, which gives
        // family 6 and width 4.
        return f + 1;
      }
  return 0;
}

/// A constant operand (`0x12c`, `-0x8`, `12`, `$0x12c`).
bool immediate(std::string text, int64_t *value) {
  if (!text.empty() && text[0] == '$')
    text.erase(0, 1);
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  if (text.empty())
    return false;
  uint64_t v = 0;
  if (starts_with(text, "0x")) {
    // At most 16 hexadecimal digits may follow `0x`, which is what 64 bits hold, so the sum below
    // cannot overflow.
    if (text.size() == 2 || text.size() > 18)
      return false;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c =
          static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        return false;
      v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
  } else {
    // Eighteen decimal digits stay below 2^63, so neither the sum nor the conversion to signed can
    // overflow.
    if (text.size() > 18)
      return false;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

/// The bytes of a memory operand's Intel size word, 0 when it has none.
unsigned memory_width(const std::string &low) {
  // The size words have no space because `lowered` has removed it. Matching is at the start of the
  // text, so `wordptr` does not match inside `dwordptr`.
  static const std::pair<const char *, unsigned> kSizes[] = {
      {"byteptr", 1}, {"wordptr", 2}, {"dwordptr", 4}, {"qwordptr", 8}};
  for (const auto &size : kSizes)
    if (starts_with(low, size.first))
      return size.second;
  return 0;
}

/// `[R + D]`, `[R - D]`, `[R]` (Intel) or `D(%R)` (AT&T) of a `lea`: the
/// base's family and the displacement.
bool base_displacement(const std::string &operand, unsigned *family,
                       int64_t *displacement) {
  std::string low = lowered(operand);
  unsigned width = 0;
  *displacement = 0;
  const std::size_t open = low.find('[');
  if (open != std::string::npos) {
    const std::size_t close = low.find(']', open);
    if (close == std::string::npos)
      return false;
    const std::string inner = low.substr(open + 1, close - open - 1);
    const std::size_t sign = inner.find_first_of("+-");
    const std::string base = inner.substr(0, sign);
    // A scaled index cannot be written as one base plus a constant. A second register such as
    // `[rax+rbx]` is refused further down, where `rbx` fails to parse as a constant.
    if (inner.find('*') != std::string::npos)
      return false;
    *family = register_family(base, &width);
    if (*family == 0 || width < 4)
      return false;
    if (sign == std::string::npos)
      return true;
    int64_t d = 0;
    if (!immediate(inner.substr(sign + 1), &d))
      return false;
    *displacement = inner[sign] == '-' ? -d : d;
    return true;
  }
  const std::size_t paren = low.find('(');
  // A comma inside the AT&T form means an index register, which this single-base model cannot
  // express.
  if (paren == std::string::npos || low.back() != ')' ||
      low.find(',') != std::string::npos)
    return false;
  *family =
      register_family(low.substr(paren + 1, low.size() - paren - 2), &width);
  if (*family == 0 || width < 4)
    return false;
  // With nothing before the parenthesis, as in `(%rdi)`, the displacement keeps the 0 set at the
  // start.
  return paren == 0 || immediate(low.substr(0, paren), displacement);
}

// The latest comparison followed in the block. The other fields mean something only while `known`
// is set, since dropping the flags leaves their old contents in place.
struct Flags {
  bool known = false;
  HeldValue value;
  unsigned width = 0;
  uint64_t constant = 0;
  std::string text;
};

/// Follows one block's instructions.
class Evaluation {
public:
  // What each place holds now, by `operand_place` key. A place with no entry still holds its value
  // from block entry, unless `clobbered` is set.
  std::map<std::string, HeldValue> state;
  bool clobbered = false;
  bool only_test = true;
  Flags flags;
  unsigned locals = 0;

  // A value with no link to anything held at block entry. The `@` keeps its name apart from the
  // `r:` and `m:` keys, and the counter keeps two such values from looking equal.
  HeldValue fresh() {
    HeldValue v;
    v.name = "@" + std::to_string(locals++);
    v.local = true;
    return v;
  }

  HeldValue read(const std::string &key) {
    auto found = state.find(key);
    if (found != state.end())
      return found->second;
    // After a call the entry values are gone, so a place read for the first time gets a new local
    // value. It is stored so that later reads of the same place agree on it.
    if (clobbered) {
      HeldValue v = fresh();
      state[key] = v;
      return v;
    }
    HeldValue v;
    v.name = key;
    return v;
  }

  // The fallback for instructions that are not modelled: the first operand is taken as the place
  // written, and the flags are dropped because the instruction may have changed them.
  void unknown(const std::vector<std::string> &operands) {
    only_test = false;
    std::string key;
    unsigned width = 0;
    if (!operands.empty() && operand_place(operands[0], &key, &width))
      state[key] = fresh();
    flags.known = false;
  }

  void set_flags(const std::string &operand, const HeldValue &value,
                 unsigned width, int64_t constant) {
    // A width of 0, as for a memory operand without a size word, leaves the flags unknown because
    // the constant could not be cut to the compared width.
    flags.known = width > 0;
    flags.value = value;
    flags.width = width;
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. At width 1 the
    // mask is 0xff, so a constant of -1 is stored as 255.
    const uint64_t mask =
        width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
    flags.constant = static_cast<uint64_t>(constant) & mask;
    flags.text = operand;
  }

  void step(std::string_view text) {
    const ParsedInstruction in = parse_instruction(text);
    const std::string &m = in.mnemonic;
    const std::vector<std::string> &ops = in.operands;
    // These have no effect on values or flags, so an earlier comparison survives them and the
    // block still counts as only a test.
    if (m.empty() || m == "nop" || starts_with(m, "nop") ||
        starts_with(m, "endbr") ||
        (m == "xchg" && ops.size() == 2 && ops[0] == ops[1]))
      return;
    if (m[0] == 'j')
      return;
    if (starts_with(m, "call")) {
      only_test = false;
      // Clearing alone would make every place read as its entry value again; `clobbered` has to be
      // set with it so that later reads give local values.
      state.clear();
      clobbered = true;
      flags.known = false;
      return;
    }
    std::string to, from;
    unsigned to_width = 0, from_width = 0;
    const bool two = ops.size() == 2;
    const bool to_place = two && operand_place(ops[0], &to, &to_width);
    const bool from_place = two && operand_place(ops[1], &from, &from_width);
    int64_t constant = 0;
    const bool from_constant = two && immediate(ops[1], &constant);
    const bool moves = m == "mov" || m == "movl" || m == "movq" ||
                       starts_with(m, "movz") || starts_with(m, "movs");
    // The excluded names are also string moves, whose operands are not a plain copy; they fall
    // through to `unknown`. Copies leave the flags as they are, since `mov` does not change them.
    if (moves && to_place && from_place && m != "movsb" && m != "movsw" &&
        m != "movsd" && m != "movsq") {
      // A narrower copy keeps the value only for its width; the tests
      // compare at their own width.
      state[to] = read(from);
      return;
    }
    // The place no longer holds an entry value, but loading a constant does not stop the block
    // from being only a test.
    if (moves && to_place && from_constant) {
      state[to] = fresh();
      return;
    }
    if ((m == "lea" || m == "leaq" || m == "leal") && to_place &&
        to.front() == 'r') {
      unsigned family = 0;
      int64_t displacement = 0;
      if (base_displacement(ops[1], &family, &displacement)) {
        // Offsets add up along a chain of copies: `lea eax, [rdi-0x5]` records family 1 as `r:6`
        // with `add` -5. The flags stay, since `lea` does not set them.
        HeldValue v = read("r:" + std::to_string(family));
        v.add += displacement;
        state[to] = v;
        return;
      }
      state[to] = fresh();
      only_test = false;
      return;
    }
    if ((m == "sub" || m == "add" || m == "subl" || m == "addl") && to_place &&
        to.front() == 'r' && from_constant) {
      // Both values are needed: `sub` sets the flags from the value before it, while the register
      // keeps the value after it. `sub edi, 0x5` compares `r:6` with 5 and leaves `r:6` with `add`
      // -5.
      HeldValue before = read(to);
      HeldValue after = before;
      const bool sub = m[0] == 's';
      // objdump writes a negative immediate at the operand's width.
      if (to_width == 4)
        constant = static_cast<int32_t>(static_cast<uint32_t>(constant));
      else if (to_width == 2)
        constant = static_cast<int16_t>(static_cast<uint16_t>(constant));
      else if (to_width == 1)
        constant = static_cast<int8_t>(static_cast<uint8_t>(constant));
      // For `add eax, 0xfffffffb` the constant has become -5 by now, so `add` falls by 5 rather
      // than growing by about four billion.
      after.add += sub ? -constant : constant;
      state[to] = after;
      if (sub)
        set_flags(ops[0], before, to_width, constant);
      else
        flags.known = false;
      return;
    }
    if (m == "cmp" && to_place && from_constant) {
      set_flags(ops[0], read(to), to_width, constant);
      return;
    }
    // A value ANDed with itself is zero or negative exactly when the value is, so this is recorded
    // as a comparison with 0.
    if (m == "test" && to_place && from_place && to == from) {
      set_flags(ops[0], read(to), to_width, 0);
      return;
    }
    unknown(ops);
  }
};

} // namespace

// The register key leaves out the width, so `edi` and `dil` both give `r:6` and a write through
// one name is seen through the other. Registers are tried first, then Intel memory, then AT&T
// memory.
bool operand_place(const std::string &operand, std::string *key,
                   unsigned *width) {
  unsigned w = 0;
  const unsigned family = register_family(operand, &w);
  if (family != 0) {
    *key = "r:" + std::to_string(family);
    *width = w;
    return true;
  }
  const std::string low = lowered(operand);
  // The key starts at the bracket, so the size word goes only into the width: `DWORD PTR
  // [rbp-0x8]` gives `m:[rbp-0x8]` and 4.
  if (low.find('[') != std::string::npos) {
    *key = "m:" + low.substr(low.find('['));
    *width = memory_width(low);
    return true;
  }
  if (low.find('(') != std::string::npos && low.back() == ')') {
    *key = "m:" + low;
    *width = 0;
    return true;
  }
  return false;
}

std::string place_text(const std::string &key, unsigned width) {
  if (starts_with(key, "m:"))
    return key.substr(2);
  if (!starts_with(key, "r:"))
    return std::string();
  static const char *const kNames[16][4] = {
      {"rax", "eax", "ax", "al"},      {"rbx", "ebx", "bx", "bl"},
      {"rcx", "ecx", "cx", "cl"},      {"rdx", "edx", "dx", "dl"},
      {"rsi", "esi", "si", "sil"},     {"rdi", "edi", "di", "dil"},
      {"rbp", "ebp", "bp", "bpl"},     {"rsp", "esp", "sp", "spl"},
      {"r8", "r8d", "r8w", "r8b"},     {"r9", "r9d", "r9w", "r9b"},
      {"r10", "r10d", "r10w", "r10b"}, {"r11", "r11d", "r11w", "r11b"},
      {"r12", "r12d", "r12w", "r12b"}, {"r13", "r13d", "r13w", "r13b"},
      {"r14", "r14d", "r14w", "r14b"}, {"r15", "r15d", "r15w", "r15b"}};
  // Digits must follow `r:`, because `std::stoul` throws when it finds no number.
  const unsigned family = static_cast<unsigned>(std::stoul(key.substr(2)));
  if (family < 1 || family > 16)
    return std::string();
  const unsigned column = width >= 8 ? 0 : width >= 4 ? 1 : width >= 2 ? 2 : 3;
  return kNames[family - 1][column];
}

// For `lea eax, [rdi-0x5]`, `cmp eax, 0x3`, `je`, the result is `r:6` with `add` -5, width 4 and
// constant 3: the jump is taken when `edi` was 8 at entry. `*test` is meaningful only when true is
// returned, since it may be partly filled before a failure.
bool block_value_test(const std::vector<std::string_view> &instructions,
                      const std::vector<std::string_view> *predecessor,
                      BlockValueTest *test) {
  if (instructions.empty())
    return false;
  const ParsedInstruction jump = parse_instruction(instructions.back());
  const std::string code = jump_condition_code(jump.mnemonic);
  if (code.empty())
    return false;
  Evaluation own;
  for (std::size_t i = 0; i + 1 < instructions.size(); ++i)
    own.step(instructions[i]);
  *test = BlockValueTest();
  test->code = code;
  // Flags set in the block, or, for a block that holds the jump alone, by
  // the predecessor ending in a conditional jump.
  Flags flags = own.flags;
  bool alone = true;
  for (std::size_t i = 0; i + 1 < instructions.size(); ++i) {
    const std::string m = parse_instruction(instructions[i]).mnemonic;
    if (!(m.empty() || keeps_flags_mnemonic(m)))
      alone = false;
  }
  if (!flags.known && alone && instructions.size() == 1 &&
      predecessor != nullptr && !predecessor->empty() &&
      jump_condition_code(parse_instruction(predecessor->back()).mnemonic) !=
          "") {
    // The predecessor gets an evaluation of its own, so the compared value is named by what was
    // held at its entry, not at the entry of this block.
    Evaluation before;
    for (std::size_t i = 0; i + 1 < predecessor->size(); ++i)
      before.step((*predecessor)[i]);
    if (!before.flags.known)
      return false;
    flags = before.flags;
    test->flags_from_predecessor = true;
  }
  if (!flags.known)
    return false;
  test->compared = flags.value;
  test->width = flags.width;
  test->constant = flags.constant;
  // This and `written` come from the block's own evaluation even when the flags are the
  // predecessor's, so a block holding the jump alone reports no writes.
  test->only_test = own.only_test;
  test->operand_text = flags.text;
  for (const auto &entry : own.state)
    test->written.push_back(entry);
  return true;
}

} // namespace structure

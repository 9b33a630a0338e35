// Condition texts of conditional jumps: the jump's condition code, its flag
// setter and the setter's operands turned into a comparison.
#include "Conditions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace structure {

namespace {

using Parsed = ParsedInstruction;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed_view(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// substr cuts at the end of `text`, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_prefix(std::string_view word) {
  static constexpr std::string_view prefixes[] = {
      "lock",   "rep",    "repe", "repz", "repne", "repnz", "bnd", "notrack",
      "data16", "addr32", "cs",   "ds",   "es",    "ss",    "fs",  "gs"};
  for (std::string_view prefix : prefixes)
    if (word == prefix)
      return true;
  return false;
}

/// The operand text split at top-level commas.
std::vector<std::string> split_operands(std::string_view text) {
  std::vector<std::string> operands;
  // Bracket depth keeps the commas of an address together: "0x8(%rax,%rbx,4),%ecx" gives two
  // operands, not four.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[')
      ++depth;
    else if ((c == ')' || c == ']') && depth > 0)
      --depth;
    if (c == ',' && depth == 0) {
      operands.emplace_back(trimmed_view(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string_view last = trimmed_view(text.substr(start));
  if (!last.empty() || !operands.empty())
    operands.emplace_back(last);
  return operands;
}

/// The mnemonic of instruction `text`, prefixes passed over, before an
/// AT&T size suffix is taken off; `*rest` is set to what follows it.
std::string_view split_mnemonic(std::string_view text, std::string_view *rest) {
  // A comment or a symbol annotation is no operand.
  *rest = text.substr(0, text.find('#'));
  std::string_view word;
  // Each round takes one word. A prefix is skipped only while something follows it, so "bnd jmp
  // 401000" yields "jmp", but a lone "rep" is its own mnemonic.
  for (;;) {
    *rest = trimmed_view(*rest);
    std::size_t end = 0;
    while (end < rest->size() && !is_space((*rest)[end]))
      ++end;
    word = rest->substr(0, end);
    rest->remove_prefix(end);
    if (!(is_prefix(word) && !trimmed_view(*rest).empty()))
      break;
  }
  // objdump appends a hint to some jumps: "jne,pt".
  return word.substr(0, word.find(','));
}

Parsed parse(std::string_view text) {
  Parsed parsed;
  std::string_view rest;
  parsed.mnemonic.assign(split_mnemonic(text, &rest));
  rest = trimmed_view(rest);
  const std::size_t annotation = rest.find(" <");
  if (annotation != std::string_view::npos && rest.back() == '>')
    rest = trimmed_view(rest.substr(0, annotation));
  parsed.operands = split_operands(rest);
  for (const std::string &operand : parsed.operands)
    if (operand.find('%') != std::string::npos ||
        (!operand.empty() && operand[0] == '$'))
      parsed.att = true;
  // Later code takes operand 0 as the left side: "cmpl $0x5,%eax" ends up as "cmp" with "%eax" and
  // "$0x5". Only cmp and test lose their size suffix, since known_form looks for these exact
  // names; the length test leaves cmpxchg alone.
  if (parsed.att) {
    std::reverse(parsed.operands.begin(), parsed.operands.end());
    for (const char *base : {"cmp", "test"}) {
      const std::size_t n = std::strlen(base);
      if (parsed.mnemonic.size() == n + 1 &&
          starts_with(parsed.mnemonic, base) &&
          std::strchr("bwlq", parsed.mnemonic[n]) != nullptr)
        parsed.mnemonic.erase(n);
    }
  }
  return parsed;
}

/// The canonical condition code of jump mnemonic `m` ("e", "ne", ...), or
/// empty when it is not one of the sixteen.
std::string condition_code(std::string_view m) {
  static constexpr std::string_view codes[][2] = {
      {"je", "e"},   {"jz", "e"},   {"jne", "ne"}, {"jnz", "ne"},
      {"jl", "l"},   {"jnge", "l"}, {"jge", "ge"}, {"jnl", "ge"},
      {"jle", "le"}, {"jng", "le"}, {"jg", "g"},   {"jnle", "g"},
      {"jb", "b"},   {"jnae", "b"}, {"jc", "b"},   {"jae", "ae"},
      {"jnb", "ae"}, {"jnc", "ae"}, {"jbe", "be"}, {"jna", "be"},
      {"ja", "a"},   {"jnbe", "a"}, {"js", "s"},   {"jns", "ns"},
      {"jo", "o"},   {"jno", "no"}, {"jp", "p"},   {"jpe", "p"},
      {"jnp", "np"}, {"jpo", "np"}};
  // Synonyms share one code, so jz and je both give "e". jmp, jecxz and loop have none, which
  // branch_condition handles separately.
  for (const auto &code : codes)
    if (m == code[0])
      return std::string(code[1]);
  return std::string();
}

std::string opposite(std::string_view code) {
  static constexpr std::string_view pairs[][2] = {
      {"e", "ne"}, {"l", "ge"}, {"le", "g"}, {"b", "ae"},
      {"be", "a"}, {"s", "ns"}, {"o", "no"}, {"p", "np"}};
  for (const auto &pair : pairs) {
    if (code == pair[0])
      return std::string(pair[1]);
    if (code == pair[1])
      return std::string(pair[0]);
  }
  return std::string();
}

bool is_jump_mnemonic(std::string_view m) { return !m.empty() && m[0] == 'j'; }

bool is_call(std::string_view m) { return starts_with(m, "call"); }

/// Whether instruction `m` leaves the flags alone.
bool keeps_flags(std::string_view m) {
  // `m` must not be empty, as its first character is read further down; find_setter filters that
  // case out before calling.
  static constexpr std::string_view exact[] = {
      "lea",        "leaq",       "leal",        "push",  "pushq", "pushl",
      "pop",        "popq",       "popl",        "nop",   "nopw",  "nopl",
      "xchg",       "not",        "notl",        "notq",  "notb",  "notw",
      "bswap",      "endbr64",    "endbr32",     "cltq",  "cdqe",  "cqo",
      "cqto",       "cdq",        "cltd",        "cwde",  "cwtl",  "cbw",
      "cwd",        "leave",      "leaveq",      "xchgl", "xchgq", "prefetcht0",
      "prefetcht1", "prefetcht2", "prefetchnta", "fs",    "cs"};
  for (std::string_view name : exact)
    if (m == name)
      return true;
  if (is_jump_mnemonic(m))
    return true;
  if (starts_with(m, "mov") || starts_with(m, "cmov") || starts_with(m, "set"))
    return true;
  // These write flags although the broader rules below would accept them: vucomisd by its "v",
  // ptest by its "p", comisd by its "sd". They must be tested first.
  if (starts_with(m, "comis") || starts_with(m, "ucomis") ||
      starts_with(m, "vcomis") || starts_with(m, "vucomis") ||
      starts_with(m, "ptest") || starts_with(m, "vptest") ||
      starts_with(m, "vtest") || starts_with(m, "pcmpistr") ||
      starts_with(m, "pcmpestr") || starts_with(m, "vpcmpistr") ||
      starts_with(m, "vpcmpestr") || starts_with(m, "popcnt"))
    return false;
  // Vector moves and arithmetic and conversions.
  if (starts_with(m, "cvt") || starts_with(m, "vcvt") || m[0] == 'v' ||
      (m[0] == 'p' && m != "popf" && !starts_with(m, "popf")))
    return true;
  static constexpr std::string_view vector_suffixes[] = {"ss", "sd", "ps",
                                                         "pd"};
  if (m.size() > 3)
    for (std::string_view suffix : vector_suffixes)
      if (m.substr(m.size() - 2) == suffix)
        return true;
  // An unlisted mnemonic counts as a flag setter, so the search stops there instead of crediting
  // an older compare with flags that may have been overwritten.
  return false;
}

// None means the start of the block was reached, so the flags may come from a predecessor. Unknown
// means a call was met first and the flags after it cannot be traced, which also rules out asking
// the predecessor.
enum class Search { Found, None, Unknown };

/// The flag setter among `instructions` before the last one. A size suffix
/// changes no answer of `is_call` or `keeps_flags`, so each instruction's
/// mnemonic alone decides, and only the setter is parsed whole.
Search find_setter(const std::vector<std::string_view> &instructions,
                   Parsed *setter, std::size_t *index) {
  for (std::size_t i = instructions.size() - 1; i-- > 0;) {
    std::string_view rest;
    const std::string_view mnemonic = split_mnemonic(instructions[i], &rest);
    if (is_call(mnemonic))
      return Search::Unknown;
    if (mnemonic.empty() || keeps_flags(mnemonic))
      continue;
    *setter = parse(instructions[i]);
    *index = i;
    return Search::Found;
  }
  return Search::None;
}

std::string setter_text(const Parsed &setter) {
  std::string text = setter.mnemonic;
  for (std::size_t i = 0; i < setter.operands.size(); ++i)
    text += (i == 0 ? " " : ", ") + setter.operands[i];
  return text;
}

std::string compare_text(const std::string &code, const std::string &a,
                         const std::string &b) {
  // The "u" marks unsigned comparisons. Codes s, ns, o, no, p and np have no form here, and the
  // empty result makes branch_condition fall back to naming the flags.
  static const char *const forms[][2] = {
      {"e", "=="}, {"ne", "!="}, {"l", "<"},    {"ge", ">="},  {"le", "<="},
      {"g", ">"},  {"b", "u<"},  {"ae", "u>="}, {"be", "u<="}, {"a", "u>"}};
  for (const auto &form : forms)
    if (code == form[0])
      return a + " " + form[1] + " " + b;
  return std::string();
}

std::string test_text(const std::string &code, const std::string &a,
                      const std::string &b) {
  // Testing a value against itself only examines that value: "test eax, eax" with "s" gives "eax <
  // 0", while "test eax, 4" with "ne" gives "(eax & 4) != 0".
  const std::string r = a == b ? a : "(" + a + " & " + b + ")";
  // The test instruction clears the overflow flag, so "l" and "ge" depend on the sign alone, just
  // like "s" and "ns".
  static const char *const forms[][2] = {
      {"e", "=="}, {"ne", "!="}, {"s", "<"},   {"ns", ">="},
      {"l", "<"},  {"ge", ">="}, {"le", "<="}, {"g", ">"}};
  for (const auto &form : forms)
    if (code == form[0])
      return r + " " + form[1] + " 0";
  return std::string();
}

std::string unordered_compare_text(const std::string &code,
                                   const std::string &a, const std::string &b) {
  // These compares set the zero, parity and carry flags when an operand is NaN. So "a" and "ae"
  // are false for unordered operands, whereas "b", "be" and "e" are true.
  const std::string unordered = "unordered(" + a + ", " + b + ")";
  if (code == "a")
    return a + " > " + b;
  if (code == "ae")
    return a + " >= " + b;
  // Written as a negation because a plain "<" would be false for NaN, where this jump is taken.
  if (code == "b")
    return "!(" + a + " >= " + b + ")";
  if (code == "be")
    return "!(" + a + " > " + b + ")";
  if (code == "e")
    return a + " == " + b + " || " + unordered;
  if (code == "ne")
    return a + " != " + b + " && !" + unordered;
  if (code == "p")
    return unordered;
  if (code == "np")
    return "!" + unordered;
  return std::string();
}

bool is_unordered_compare(const std::string &m) {
  for (const char *name :
       {"ucomiss", "ucomisd", "comiss", "comisd", "vucomiss", "vucomisd",
        "vcomiss", "vcomisd", "fcomi", "fcomip", "fucomi", "fucomip"})
    if (m == name)
      return true;
  return false;
}

/// `mnemonic` without an AT&T size suffix when what is left is one of
/// `bases` (`subl` is `sub`); else as it is.
std::string base_mnemonic(const std::string &mnemonic,
                          std::initializer_list<const char *> bases) {
  for (const char *base : bases)
    if (mnemonic == base)
      return mnemonic;
  if (mnemonic.size() < 2 || std::strchr("bwlq", mnemonic.back()) == nullptr)
    return mnemonic;
  const std::string cut = mnemonic.substr(0, mnemonic.size() - 1);
  for (const char *base : bases)
    if (cut == base)
      return cut;
  return mnemonic;
}

/// A relation of `value`, the result as the machine holds it, to 0 for the
/// codes that read its zero and sign flags (`e`, `ne`, `s`, `ns`, and when
/// the overflow flag is clear, `l`, `ge`, `le`, `g` too); empty for any
/// other code.
std::string result_text(const std::string &code, const std::string &value,
                        bool no_overflow) {
  static const char *const zero[][2] = {
      {"e", "=="}, {"ne", "!="}, {"s", "<"}, {"ns", ">="}};
  static const char *const ordered[][2] = {
      {"l", "<"}, {"ge", ">="}, {"le", "<="}, {"g", ">"}};
  for (const auto &form : zero)
    if (code == form[0])
      return value + " " + form[1] + " 0";
  if (no_overflow)
    for (const auto &form : ordered)
      if (code == form[0])
        return value + " " + form[1] + " 0";
  return std::string();
}

/// The texts of the arithmetic and bit-test setters: the result the flags
/// describe, compared with 0 (`edx - r12d != 0`), a borrow or carry as an
/// unsigned comparison or `carry(...)`, a tested bit as `bit(A, N)`. The
/// signed orders after `sub` compare the operands as `cmp` does; after
/// `inc` and `dec` they compare the operand with the constant that makes
/// the result 0.
std::string arithmetic_form(const std::string &code, const Parsed &setter) {
  const std::vector<std::string> &o = setter.operands;
  const std::string m = base_mnemonic(
      setter.mnemonic,
      {"sub", "add", "and",   "or",    "xor",    "inc",     "dec", "neg",
       "shl", "sal", "shr",   "sar",   "bt",     "bts",     "btr", "btc",
       "bsf", "bsr", "tzcnt", "lzcnt", "popcnt", "cmpxchg", "cmp"});
  auto group = [](const std::string &text) { return "(" + text + ")"; };
  if ((m == "sub" || m == "cmp") && o.size() == 2) {
    if (code != "e" && code != "ne" && code != "s" && code != "ns")
      return compare_text(code, o[0], o[1]);
    const bool zero = o[1] == "0" || o[1] == "0x0" || o[1] == "$0x0";
    return result_text(code, zero ? o[0] : o[0] + " - " + o[1], false);
  }
  if (m == "add" && o.size() == 2) {
    if (code == "b")
      return "carry(" + o[0] + " + " + o[1] + ")";
    if (code == "ae")
      return "!carry(" + o[0] + " + " + o[1] + ")";
    if (code == "o")
      return "overflow(" + o[0] + " + " + o[1] + ")";
    if (code == "no")
      return "!overflow(" + o[0] + " + " + o[1] + ")";
    // The signed orders compare the sum, without wrapping, with 0.
    if (code == "l" || code == "ge" || code == "le" || code == "g")
      return compare_text(code, o[0], "-" + o[1]);
    return result_text(code, o[0] + " + " + o[1], false);
  }
  if ((m == "and" || m == "or" || m == "xor") && o.size() == 2) {
    const char *op = m == "and" ? " & " : m == "or" ? " | " : " ^ ";
    const std::string value =
        o[0] == o[1] && m != "xor" ? o[0] : group(o[0] + op + o[1]);
    // The carry is clear: `be` and `a` read the zero flag alone.
    if (code == "be")
      return value + " == 0";
    if (code == "a")
      return value + " != 0";
    return result_text(code, value, true);
  }
  if ((m == "inc" || m == "dec") && o.size() == 1) {
    const std::string zero_at = m == "inc" ? "-1" : "1";
    if (code == "l" || code == "ge" || code == "le" || code == "g")
      return compare_text(code, o[0], zero_at);
    return result_text(code, o[0] + (m == "inc" ? " + 1" : " - 1"), false);
  }
  if (m == "neg" && o.size() == 1) {
    if (code == "b")
      return o[0] + " != 0";
    if (code == "ae")
      return o[0] + " == 0";
    return result_text(code, "-" + o[0], false);
  }
  if ((m == "shl" || m == "sal" || m == "shr" || m == "sar") &&
      (o.size() == 1 || o.size() == 2)) {
    const char *op = m == "shr" ? " u>> " : m == "sar" ? " >> " : " << ";
    const std::string count = o.size() == 2 ? o[1] : std::string("1");
    return result_text(code, group(o[0] + op + count), false);
  }
  if ((m == "bt" || m == "bts" || m == "btr" || m == "btc") && o.size() == 2) {
    if (code == "b")
      return "bit(" + o[0] + ", " + o[1] + ")";
    if (code == "ae")
      return "!bit(" + o[0] + ", " + o[1] + ")";
    return std::string();
  }
  // The zero flag says whether the source is 0 (`bsf`, `bsr`, `popcnt`),
  // the carry flag for `tzcnt` and `lzcnt`.
  if ((m == "bsf" || m == "bsr" || m == "popcnt") && o.size() == 2) {
    if (code == "e")
      return o[1] + " == 0";
    if (code == "ne")
      return o[1] + " != 0";
    return std::string();
  }
  if ((m == "tzcnt" || m == "lzcnt") && o.size() == 2) {
    if (code == "b")
      return o[1] + " == 0";
    if (code == "ae")
      return o[1] + " != 0";
    return result_text(code == "e" || code == "ne" ? code : std::string(),
                       m + "(" + o[1] + ")", false);
  }
  // AVX-512 mask tests: the zero flag says whether no bit is set in the
  // masks' or (`kortest`), resp. and (`ktest`).
  if ((m.rfind("kortest", 0) == 0 || m.rfind("ktest", 0) == 0) &&
      o.size() == 2) {
    const char *op = m[1] == 'o' ? " | " : " & ";
    return result_text(code == "e" || code == "ne" ? code : std::string(),
                       "(" + o[0] + op + o[1] + ")", false);
  }
  // The zero flag says whether the exchange was made.
  if (m == "cmpxchg" && o.size() == 2) {
    if (code == "e")
      return "exchanged(" + o[0] + ", " + o[1] + ")";
    if (code == "ne")
      return "!exchanged(" + o[0] + ", " + o[1] + ")";
    return std::string();
  }
  return std::string();
}

/// The comparison for `code` set by `setter`, or empty when no table form
/// covers it.
std::string known_form(const std::string &code, const Parsed &setter) {
  if (code.empty())
    return std::string();
  if (setter.operands.size() == 2) {
    const std::string &a = setter.operands[0];
    const std::string &b = setter.operands[1];
    if (setter.mnemonic == "cmp") {
      const std::string text = compare_text(code, a, b);
      if (!text.empty())
        return text;
    }
    if (setter.mnemonic == "test") {
      const std::string text = test_text(code, a, b);
      if (!text.empty())
        return text;
    }
    if (is_unordered_compare(setter.mnemonic))
      return unordered_compare_text(code, a, b);
  }
  // `xtest` clears the zero flag inside a transaction.
  if (setter.mnemonic == "xtest") {
    if (code == "ne")
      return "in_transaction()";
    if (code == "e")
      return "!in_transaction()";
  }
  return arithmetic_form(code, setter);
}

} // namespace

ParsedInstruction parse_instruction(std::string_view text) {
  return parse(text);
}

std::string jump_condition_code(std::string_view mnemonic) {
  return condition_code(mnemonic);
}

std::string opposite_condition_code(std::string_view code) {
  return opposite(code);
}

bool keeps_flags_mnemonic(std::string_view mnemonic) {
  return !mnemonic.empty() && keeps_flags(mnemonic);
}

bool is_conditional_jump_text(std::string_view text) {
  const std::string m = parse(text).mnemonic;
  if (m == "jmp" || starts_with(m, "jmp"))
    return false;
  // jecxz and the loop family count as conditional even though condition_code knows no code for
  // them.
  return (is_jump_mnemonic(m) && m.size() >= 2) || starts_with(m, "loop");
}

BranchFacts branch_facts(const std::vector<std::string_view> &instructions,
                         const std::vector<std::string_view> *predecessor,
                         bool taken) {
  BranchFacts facts;
  if (instructions.empty()) {
    facts.text = "?";
    return facts;
  }
  const Parsed jump = parse(instructions.back());
  const std::string jump_code = condition_code(jump.mnemonic);
  // The code that makes the branch go this way.
  std::string code = jump_code;
  if (!taken) {
    if (jump_code.empty())
      facts.negated = true;
    else
      code = opposite(jump_code);
  }
  facts.code = code.empty() ? jump.mnemonic : code;
  Parsed setter;
  Search search = Search::None;
  if (!jump_code.empty()) {
    search = find_setter(instructions, &setter, &facts.setter);
    if (search == Search::None && predecessor != nullptr &&
        !predecessor->empty() &&
        is_conditional_jump_text(predecessor->back())) {
      search = find_setter(*predecessor, &setter, &facts.setter);
      facts.in_predecessor = search == Search::Found;
    }
  }
  if (search == Search::Found) {
    facts.has_setter = true;
    facts.mnemonic = setter.mnemonic;
    facts.operands = setter.operands;
    facts.text = known_form(code, setter);
    if (!facts.text.empty())
      return facts;
  }
  // A flag code reads as `flags_CODE`, so that it is no routine's name.
  const std::string name = code.empty() ? jump.mnemonic : "flags_" + code;
  const std::string of =
      search == Search::Found ? setter_text(setter) : std::string("?");
  facts.text = (facts.negated ? "!" : "") + name + "(" + of + ")";
  return facts;
}

std::string branch_condition(const std::vector<std::string_view> &instructions,
                             const std::vector<std::string_view> *predecessor,
                             bool taken) {
  return branch_facts(instructions, predecessor, taken).text;
}

namespace {

/// Whether `text`, a jump or call with mnemonic `base`, goes through a
/// register or memory.
bool is_indirect_text(std::string_view text, std::string_view base) {
  const Parsed jump = parse(text);
  if (!starts_with(jump.mnemonic, base) || jump.operands.size() != 1)
    return false;
  const std::string &target = jump.operands[0];
  if (target.empty() || target[0] == '*' ||
      target.find('[') != std::string::npos)
    return true;
  // A register name has a letter that is no hex digit; an address is hex
  // digits (or 0x and hex digits), perhaps annotated.
  if (text.find('<') != std::string_view::npos || starts_with(target, "0x"))
    return false;
  bool hex_only = true;
  for (char c : target) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return false;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      hex_only = false;
  }
  return !hex_only;
}

} // namespace

bool is_indirect_jump_text(std::string_view text) {
  return is_indirect_text(text, "jmp");
}

bool is_indirect_call_text(std::string_view text) {
  return is_indirect_text(text, "call");
}

bool is_call_text(std::string_view text) {
  std::string_view rest;
  return is_call(split_mnemonic(text, &rest));
}

// The symbol annotation is gone after parsing: "jne 401000 <f+0x10>" gives "401000". No operand or
// several give an empty string.
std::string jump_operand_text(const std::string &text) {
  const Parsed jump = parse(text);
  return jump.operands.size() == 1 ? jump.operands[0] : std::string();
}

} // namespace structure

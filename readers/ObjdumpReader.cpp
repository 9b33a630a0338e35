// Reads objdump's disassembly text routine by routine: splits lines out of a
// large buffer, recognises the few line forms that matter (routine headings,
// section headings, instruction and relocation lines) and classifies each
// instruction by its mnemonic once its routine, and so every relocation
// line after it, has been read.
#include "ObjdumpReader.h"

#include "InputLimits.h"
#include "NoReturn.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace structure {

namespace {

using std::string_view;

/// Lines longer than this end the reading: no objdump line comes near it,
/// and holding an unbounded line would make memory depend on the file.
constexpr std::size_t kMaxLineLength = std::size_t(16) << 20;
/// The buffer grows (doubling) only for a line longer than what it holds.
constexpr std::size_t kInitialBuffer = std::size_t(1) << 16;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

/// The number of hexadecimal digits at the start of `text`.
std::size_t hex_run(string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_hex_digit(text[n]))
    ++n;
  return n;
}

/// The value of the hexadecimal digits `digits`; false when it does not fit
/// in 64 bits.
bool parse_hex(string_view digits, uint64_t *value) {
  uint64_t result = 0;
  for (char c : digits) {
    if (result >> 60)
      return false;
    result = (result << 4) | static_cast<uint64_t>(hex_value(c));
  }
  *value = result;
  return true;
}

string_view trim(string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_blank(text[begin]))
    ++begin;
  std::size_t end = text.size();
  while (end > begin && is_blank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

bool starts_with(string_view text, string_view prefix) {
  return text.size() >= prefix.size() &&
         text.compare(0, prefix.size(), prefix) == 0;
}

/// The number of byte pairs in `text`, which `is_byte_pairs` accepts.
uint32_t byte_pair_count(string_view text) {
  uint32_t pairs = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' '))
      ++pairs;
  return pairs;
}

/// `text` holds only hexadecimal byte pairs separated by spaces (or
/// nothing at all): objdump's raw bytes.
bool is_byte_pairs(string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || !is_hex_digit(text[i]) ||
        !is_hex_digit(text[i + 1]))
      return false;
    i += 2;
    if (i < text.size() && text[i] != ' ')
      return false;
  }
  return true;
}

/// A routine heading, `HEX <NAME>:`: fills the name (from the first `<` to
/// the last `>`) and the address digits.
bool parse_heading(string_view line, string_view *name, string_view *address) {
  const std::size_t digits = hex_run(line);
  if (digits == 0 || line.size() < digits + 4 || line[digits] != ' ' ||
      line[digits + 1] != '<')
    return false;
  if (line[line.size() - 2] != '>' || line[line.size() - 1] != ':')
    return false;
  *address = line.substr(0, digits);
  *name = line.substr(digits + 2, line.size() - 2 - (digits + 2));
  return true;
}

/// A relocation, `HEX: R_TYPE<blanks>SYMBOL` after one or more blanks:
/// fills the symbol (up to the next tab).
bool parse_relocation(string_view line, string_view *symbol) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i]))
    ++i;
  if (i == 0)
    return false;
  const std::size_t digits = hex_run(line.substr(i));
  if (digits == 0)
    return false;
  i += digits;
  if (line.compare(i, 4, ": R_") != 0)
    return false;
  i += 4;
  while (i < line.size() && !is_blank(line[i]))
    ++i;
  while (i < line.size() && is_blank(line[i]))
    ++i;
  string_view rest = line.substr(i);
  *symbol = trim(rest.substr(0, rest.find('\t')));
  return true;
}

/// An instruction line, `[spaces]HEX:<TAB>REST`: fills the address digits
/// and REST.
bool parse_instruction_line(string_view line, string_view *address,
                            string_view *rest) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ')
    ++i;
  const std::size_t digits = hex_run(line.substr(i));
  if (digits == 0 || i + digits + 1 >= line.size() || line[i + digits] != ':' ||
      line[i + digits + 1] != '\t')
    return false;
  *address = line.substr(i, digits);
  *rest = line.substr(i + digits + 2);
  return true;
}

/// The mnemonic and operands of an instruction's text.
struct Decoded {
  string_view mnemonic;
  string_view operands;
};

bool is_prefix_word(string_view word) {
  static const string_view kPrefixes[] = {
      "bnd",  "notrack", "rep",    "repz",   "repe",     "repnz",   "repne",
      "lock", "data16",  "data32", "addr16", "addr32",   "cs",      "ds",
      "es",   "fs",      "gs",     "ss",     "xacquire", "xrelease"};
  for (string_view prefix : kPrefixes)
    if (word == prefix)
      return true;
  return false;
}

/// Drops the prefix words while another word follows; the next word, up to
/// a comma (branch hints), is the mnemonic; the rest is the operands.
Decoded decode(string_view text) {
  Decoded decoded;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_blank(text[i]))
      ++i;
    std::size_t end = i;
    while (end < text.size() && !is_blank(text[end]))
      ++end;
    string_view word = text.substr(i, end - i);
    std::size_t next = end;
    while (next < text.size() && is_blank(text[next]))
      ++next;
    if (next < text.size() && is_prefix_word(word)) {
      i = next;
      continue;
    }
    decoded.mnemonic = word.substr(0, word.find(','));
    decoded.operands = trim(text.substr(end));
    return decoded;
  }
}

/// Whether the instruction `text` is a no-op of the forms assemblers pad
/// with between functions (`nop`, `nopl 0x0(%rax)`, `data16 cs nopw ...`,
/// `xchg %ax,%ax`).
bool is_padding(string_view text) {
  const Decoded decoded = decode(text);
  if (decoded.mnemonic.substr(0, 3) == "nop")
    return decoded.mnemonic.size() == 3 ||
           (decoded.mnemonic.size() == 4 &&
            std::strchr("wlq", decoded.mnemonic[3]) != nullptr);
  return decoded.mnemonic == "xchg" &&
         (decoded.operands == "%ax,%ax" || decoded.operands == "ax,ax");
}

bool is_one_of(string_view word, std::initializer_list<string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

/// What a mnemonic means for the graph rules.
enum class MnemonicKind { Other, Jump, ConditionalJump, Return, Call };

MnemonicKind mnemonic_kind(string_view m) {
  // Most instructions are none of these; their first letter tells at once.
  if (m.empty() || std::strchr("jlrihuc", m[0]) == nullptr)
    return MnemonicKind::Other;
  if (is_one_of(m, {"jmp", "jmpq", "jmpl", "jmpw"}))
    return MnemonicKind::Jump;
  if (is_one_of(m,
                {"jo",    "jno",    "jb",    "jc",    "jnae",  "jae",  "jnb",
                 "jnc",   "je",     "jz",    "jne",   "jnz",   "jbe",  "jna",
                 "ja",    "jnbe",   "js",    "jns",   "jp",    "jpe",  "jnp",
                 "jpo",   "jl",     "jnge",  "jge",   "jnl",   "jle",  "jng",
                 "jg",    "jnle",   "jcxz",  "jecxz", "jrcxz", "loop", "loope",
                 "loopz", "loopne", "loopnz"}))
    return MnemonicKind::ConditionalJump;
  if (is_one_of(m, {"ret", "retq", "retl", "retw", "retf", "lret", "lretq",
                    "iret", "iretd", "iretq", "hlt", "ud2"}))
    return MnemonicKind::Return;
  if (is_one_of(m, {"call", "callq", "calll", "callw"}))
    return MnemonicKind::Call;
  return MnemonicKind::Other;
}

/// A direct operand: hexadecimal digits, optionally spaces and `<NAME>`.
/// Fills the digits and NAME (empty when absent).
bool parse_direct(string_view operands, string_view *digits,
                  string_view *name) {
  const std::size_t n = hex_run(operands);
  if (n == 0)
    return false;
  *digits = operands.substr(0, n);
  *name = string_view();
  if (n == operands.size())
    return true;
  std::size_t i = n;
  while (i < operands.size() && operands[i] == ' ')
    ++i;
  if (i == n || i == operands.size() || operands[i] != '<' ||
      operands.back() != '>')
    return false;
  *name = operands.substr(i + 1, operands.size() - i - 2);
  return true;
}

/// The position of a trailing `+0xHEX` or `-0xHEX` offset in `name`, or
/// npos.
std::size_t offset_position(string_view name) {
  const std::size_t digits_begin = [&] {
    std::size_t i = name.size();
    while (i > 0 && is_hex_digit(name[i - 1]))
      --i;
    return i;
  }();
  if (digits_begin == name.size() || digits_begin < 3)
    return string_view::npos;
  if (name[digits_begin - 1] != 'x' || name[digits_begin - 2] != '0' ||
      (name[digits_begin - 3] != '+' && name[digits_begin - 3] != '-'))
    return string_view::npos;
  return digits_begin - 3;
}

string_view cut_at_at_sign(string_view name) {
  return name.substr(0, name.find('@'));
}

/// The offset from its symbol of the target of a jump whose 32-bit
/// displacement ends the instruction and carries a relocation `SYMBOL+A`
/// (or `SYMBOL-A`): A + 4; -1 (unknown) when no addend is written (it is
/// then in the instruction's bytes).
int64_t jump_offset(string_view relocation) {
  const std::size_t at = offset_position(relocation);
  if (at == string_view::npos)
    return -1;
  uint64_t value = 0;
  if (!parse_hex(relocation.substr(at + 3), &value) || value > (1ull << 40))
    return -1;
  const int64_t addend = relocation[at] == '-' ? -static_cast<int64_t>(value)
                                               : static_cast<int64_t>(value);
  return addend + 4;
}

} // namespace

bool is_noreturn_function(const std::string &name) {
  static const string_view kNames[] = {
      "abort",
      "exit",
      "_exit",
      "_Exit",
      "quick_exit",
      "__stack_chk_fail",
      "__assert_fail",
      "__assert_perror_fail",
      "__assert",
      "__chk_fail",
      "__fortify_fail",
      "__libc_fatal",
      "err",
      "errx",
      "verr",
      "verrx",
      "longjmp",
      "_longjmp",
      "siglongjmp",
      "__longjmp_chk",
      "pthread_exit",
      "__cxa_throw",
      "__cxa_rethrow",
      "__cxa_bad_cast",
      "__cxa_bad_typeid",
      "__cxa_throw_bad_array_new_length",
      "__cxa_call_unexpected",
      "_Unwind_Resume",
      "_ZSt9terminatev",
      "std::terminate()",
  };
  const string_view view(name);
  for (string_view known : kNames)
    if (view == known)
      return true;
  if (starts_with(view, "std::__throw_"))
    return true;
  if (starts_with(view, "_ZSt")) {
    std::size_t i = 4;
    while (i < view.size() && view[i] >= '0' && view[i] <= '9')
      ++i;
    if (i > 4 && view.compare(i, 8, "__throw_") == 0)
      return true;
  }
  return false;
}

bool is_objdump_text(std::istream &stream, std::string *consumed) {
  // Matches ":", spaces, "file format " in a line, one character at a time,
  // so that no line is ever held whole.
  static const char kFormat[] = "file format ";
  std::streambuf *source = stream.rdbuf();
  if (source == nullptr)
    return false;
  enum { Start, Scan, Colon, Spaces } state = Start;
  std::size_t matched = 0;
  for (std::size_t read = 0; read < kMaxPrefixBytes; ++read) {
    const int next = source->sbumpc();
    if (next == std::char_traits<char>::eof())
      return false;
    const char c = static_cast<char>(next);
    if (consumed)
      consumed->push_back(c);
    if (c == '\n') {
      state = Start;
      matched = 0;
      continue;
    }
    if (state == Start && c == '_')
      return false;
    switch (state) {
    case Start:
    case Scan:
      state = c == ':' ? Colon : Scan;
      break;
    case Colon:
      state = c == ' ' ? Spaces : c == ':' ? Colon : Scan;
      matched = 0;
      break;
    case Spaces:
      if (matched == 0 && c == ' ')
        break;
      if (c == kFormat[matched]) {
        if (++matched == sizeof kFormat - 1)
          return true;
        break;
      }
      matched = 0;
      state = c == ':' ? Colon : Scan;
      break;
    }
  }
  return false;
}

ObjdumpReader::ObjdumpReader(std::istream &stream, std::string prefix,
                             RoutineLimits limits)
    : stream(stream), limits(limits) {
  buffer.resize(std::max(kInitialBuffer, prefix.size()));
  std::memcpy(buffer.data(), prefix.data(), prefix.size());
  buffer_end = prefix.size();
}

/// Reads more of the stream after the buffered text; false at its end.
bool ObjdumpReader::fill_buffer() {
  if (buffer_begin > 0) {
    std::memmove(buffer.data(), buffer.data() + buffer_begin,
                 buffer_end - buffer_begin);
    buffer_end -= buffer_begin;
    buffer_begin = 0;
  }
  if (buffer_end == buffer.size())
    buffer.resize(buffer.size() * 2);
  stream.read(buffer.data() + buffer_end,
              static_cast<std::streamsize>(buffer.size() - buffer_end));
  const std::size_t got = static_cast<std::size_t>(stream.gcount());
  buffer_end += got;
  return got > 0;
}

/// The next line into `line`, without its line feed and without a carriage
/// return before it.
ObjdumpReader::LineRead ObjdumpReader::read_line() {
  std::size_t scanned = 0;
  for (;;) {
    const char *begin = buffer.data() + buffer_begin;
    const std::size_t available = buffer_end - buffer_begin;
    const void *feed = std::memchr(begin + scanned, '\n', available - scanned);
    std::size_t length;
    if (feed != nullptr || stream_done) {
      if (feed == nullptr && available == 0)
        return EndOfText;
      length = feed != nullptr ? static_cast<std::size_t>(
                                     static_cast<const char *>(feed) - begin)
                               : available;
      const std::size_t end = length + (feed != nullptr ? 1 : 0);
      if (length > 0 && begin[length - 1] == '\r')
        --length;
      if (length > kMaxLineLength)
        return line_too_long();
      buffer_begin += end;
      text_offset += end;
    } else {
      // The line so far, but for a carriage return that a line feed may
      // still follow, is already too long.
      if (available > kMaxLineLength + 1 ||
          (available == kMaxLineLength + 1 && begin[kMaxLineLength] != '\r'))
        return line_too_long();
      scanned = available;
      if (!fill_buffer()) {
        if (stream.bad()) {
          fail(0, "read error");
          return ReadFailed;
        }
        stream_done = true;
      }
      continue;
    }
    line = string_view(begin, length);
    ++line_number;
    return Line;
  }
}

/// Takes the section's name from a `Disassembly of section NAME:` line.
void ObjdumpReader::note_section() {
  string_view name = line.substr(std::strlen("Disassembly of section"));
  name = trim(name);
  if (!name.empty() && name.back() == ':')
    name.remove_suffix(1);
  section.assign(name.data(), name.size());
}

ObjdumpReader::LineRead ObjdumpReader::line_too_long() {
  fail(line_number + 1, "line too long (more than " +
                            std::to_string(kMaxLineLength) + " characters)");
  return ReadFailed;
}

bool ObjdumpReader::fail(unsigned long line_at, std::string what) {
  error_line_number = line_at;
  error_text = std::move(what);
  return false;
}

/// The first reason found to refuse the routine is the one reported.
void ObjdumpReader::refuse_routine(std::string what) {
  if (!refusal.empty())
    return;
  refusal = std::move(what);
  refusal_line = line_number;
}

void ObjdumpReader::add_instruction(Routine *routine, string_view address,
                                    string_view text) {
  if (count == limits.instructions) {
    refuse_routine("routine '" + routine->name + "' has more than " +
                   std::to_string(limits.instructions) + " instructions");
    beyond_limits = true;
    return;
  }
  uint64_t value = 0;
  if (!parse_hex(address, &value)) {
    refuse_routine("instruction address '" + std::string(address) +
                   "' does not fit in 64 bits");
    return;
  }
  std::vector<RoutineInstruction> &code = routine->instructions;
  if (count > 0 && value <= code[count - 1].address) {
    refuse_routine("instruction address '" + std::string(address) +
                   "' is not above the address of the instruction before "
                   "it ('" +
                   code[count - 1].address_text + "')");
    return;
  }
  // The slots of earlier routines are reused; `next` trims `code` to the
  // routine's length, so the three sequences can differ in size here.
  if (count == code.size())
    code.emplace_back();
  if (count == relocated.size()) {
    relocated.push_back(0);
    relocation_symbol.emplace_back();
  }
  RoutineInstruction &instruction = code[count];
  instruction.address = value;
  instruction.address_text.assign(address.data(), address.size());
  instruction.text.assign(text.data(), text.size());
  instruction.length = 0;
  instruction.shown_callee.clear();
  instruction.has_callee_address = false;
  instruction.kind = RoutineInstruction::Ordinary;
  instruction.has_target = false;
  instruction.target = 0;
  instruction.table_targets.clear();
  instruction.callee.clear();
  instruction.tail_callee.clear();
  instruction.tail_offset = 0;
  relocated[count] = 0;
  relocation_symbol[count].clear();
  ++count;
}

void ObjdumpReader::note_file_line(string_view text) {
  static constexpr string_view kArchive = "In archive ";
  static constexpr string_view kFormat = ":     file format ";
  if (starts_with(text, kArchive)) {
    in_archive = true;
    member.clear();
    section_routines.clear();
    return;
  }
  if (starts_with(text, "Disassembly of section")) {
    section_routines.clear();
    return;
  }
  const std::size_t format = text.find(kFormat);
  if (format != string_view::npos && format > 0) {
    section_routines.clear();
    if (in_archive)
      member.assign(text.data(), format);
  }
}

bool ObjdumpReader::read_body(Routine *routine) {
  const uint64_t start = text_offset;
  for (;;) {
    const LineRead read = read_line();
    if (read == EndOfText)
      return true;
    if (read == ReadFailed)
      return false;

    string_view name, address, rest, symbol;
    if (parse_heading(line, &name, &address)) {
      pending_heading = true;
      pending_name.assign(name.data(), name.size());
      pending_address.assign(address.data(), address.size());
      pending_line = line_number;
      return true;
    }
    if (starts_with(line, "Disassembly of section")) {
      note_section();
      note_file_line(line);
      return true;
    }
    if (text_offset - start > limits.bytes) {
      refuse_routine("routine '" + routine->name + "' is larger than " +
                     size_text(limits.bytes));
      beyond_limits = true;
    }
    // A routine beyond the limits is reported at once (`next` skips the rest
    // of it), so that one that never ends is reported all the same; below
    // them a refused routine keeps nothing, and only the line that ends it
    // matters.
    if (beyond_limits)
      return true;
    if (!refusal.empty())
      continue;
    if (parse_instruction_line(line, &address, &rest)) {
      const std::size_t tab = rest.find('\t');
      string_view text = rest;
      if (tab != string_view::npos) {
        if (is_byte_pairs(rest.substr(0, tab)))
          text = rest.substr(tab + 1);
      } else if (is_byte_pairs(rest)) {
        // More bytes of the instruction before.
        if (count > 0 && routine->instructions[count - 1].length > 0)
          routine->instructions[count - 1].length += byte_pair_count(rest);
        continue;
      }
      // With -w, a relocation follows the instruction after a tab.
      bool inline_relocation = false;
      for (std::size_t at = text.find('\t'); at != string_view::npos;
           at = text.find('\t', at + 1)) {
        if (parse_relocation(text.substr(at), &symbol)) {
          inline_relocation = true;
          text = text.substr(0, at);
          break;
        }
      }
      add_instruction(routine, address, trim(text));
      if (tab != string_view::npos && text.data() != rest.data() && count > 0)
        routine->instructions[count - 1].length =
            byte_pair_count(rest.substr(0, tab));
      if (inline_relocation && count > 0 && !relocated[count - 1]) {
        relocated[count - 1] = 1;
        relocation_symbol[count - 1].assign(symbol.data(), symbol.size());
      }
      continue;
    }
    if (parse_relocation(line, &symbol)) {
      if (count > 0 && !relocated[count - 1]) {
        relocated[count - 1] = 1;
        relocation_symbol[count - 1].assign(symbol.data(), symbol.size());
      }
      continue;
    }
    // Any other line (blank, "...", source and file lines, archive and
    // file headings) says nothing about the code.
    note_file_line(line);
  }
}

void ObjdumpReader::shown_callee(bool direct, string_view digits,
                                 string_view target_name, std::size_t index,
                                 RoutineInstruction *instruction) const {
  instruction->shown_callee.clear();
  instruction->has_callee_address = false;
  instruction->callee_address = 0;
  if (!relocated[index]) {
    if (!direct)
      return;
    instruction->shown_callee.assign(target_name.data(), target_name.size());
    instruction->has_callee_address =
        parse_hex(digits, &instruction->callee_address);
    return;
  }
  // The relocation's value is taken at its field, the last four bytes of a
  // call or jump: the place reached is four bytes past symbol and addend.
  const string_view symbol = relocation_symbol[index];
  const std::size_t at = offset_position(symbol);
  const string_view base = symbol.substr(0, at);
  int64_t offset = 4;
  uint64_t magnitude = 0;
  if (at != string_view::npos && parse_hex(symbol.substr(at + 3), &magnitude))
    offset += symbol[at] == '-' ? -static_cast<int64_t>(magnitude)
                                : static_cast<int64_t>(magnitude);
  std::string name;
  if (!base.empty() && base[0] == '.') {
    // A section-relative relocation: the routine at that place, when its
    // heading came before.
    const auto found = section_routines.find(static_cast<uint64_t>(offset));
    if (found != section_routines.end())
      name = found->second;
  }
  if (name.empty()) {
    name.assign(base.data(), base.size());
    if (offset != 0) {
      static const char kDigits[] = "0123456789abcdef";
      uint64_t rest = offset < 0 ? 0 - static_cast<uint64_t>(offset)
                                 : static_cast<uint64_t>(offset);
      std::string text;
      for (; rest != 0; rest >>= 4)
        text.insert(text.begin(), kDigits[rest & 15]);
      name += (offset < 0 ? "-0x" : "+0x") + text;
    }
  }
  instruction->shown_callee = direct ? name : "*" + name;
}

void ObjdumpReader::drop_trailing_padding(const Routine &routine) {
  std::size_t end = count;
  while (end > 0 && is_padding(routine.instructions[end - 1].text))
    --end;
  if (end > 0)
    count = end;
}

void ObjdumpReader::classify(Routine *routine) const {
  for (std::size_t i = 0; i < count; ++i) {
    RoutineInstruction &instruction = routine->instructions[i];
    // Without its bytes, an instruction runs up to the next one.
    if (instruction.length == 0 && i + 1 < count)
      instruction.length = static_cast<uint32_t>(
          routine->instructions[i + 1].address - instruction.address);
    const Decoded decoded = decode(instruction.text);
    const MnemonicKind kind = mnemonic_kind(decoded.mnemonic);
    if (kind == MnemonicKind::Other)
      continue;
    if (kind == MnemonicKind::Return) {
      instruction.kind = RoutineInstruction::Exit;
      continue;
    }
    string_view digits, target_name;
    const bool direct = parse_direct(decoded.operands, &digits, &target_name);
    string_view callee;
    if (relocated[i]) {
      callee = relocation_symbol[i];
      callee = callee.substr(0, offset_position(callee));
    } else if (direct && !target_name.empty() &&
               offset_position(target_name) == string_view::npos) {
      callee = target_name;
    }
    callee = cut_at_at_sign(callee);
    shown_callee(direct, digits, target_name, i, &instruction);
    if (kind != MnemonicKind::Call) {
      instruction.tail_offset = 0;
      if (relocated[i])
        instruction.tail_offset = jump_offset(relocation_symbol[i]);
      instruction.kind = kind == MnemonicKind::Jump
                             ? RoutineInstruction::Jump
                             : RoutineInstruction::ConditionalJump;
      uint64_t target = 0;
      if (direct && !relocated[i] && parse_hex(digits, &target)) {
        instruction.has_target = true;
        instruction.target = target;
      }
      instruction.tail_callee.assign(callee.data(), callee.size());
      continue;
    }
    instruction.callee.assign(callee.data(), callee.size());
    if (!callee.empty() && is_noreturn_function(std::string(callee)))
      instruction.kind = RoutineInstruction::Exit;
  }
}

ObjdumpReader::Result ObjdumpReader::next(Routine *routine) {
  for (;;) {
    if (!pending_heading) {
      // Skip to the next heading.
      for (;;) {
        const LineRead read = read_line();
        if (read == EndOfText)
          return End;
        if (read == ReadFailed)
          return Failed;
        string_view name, address;
        if (starts_with(line, "Disassembly of section"))
          note_section();
        if (parse_heading(line, &name, &address)) {
          pending_name.assign(name.data(), name.size());
          pending_address.assign(address.data(), address.size());
          pending_line = line_number;
          break;
        }
        note_file_line(line);
      }
    }
    pending_heading = false;
    routine->name.swap(pending_name);
    routine->address_text.swap(pending_address);
    routine->section = section;
    heading_line = pending_line;
    count = 0;
    refusal.clear();
    beyond_limits = false;
    // The start address only names the routine; one beyond 64 bits reads
    // as 0.
    if (!parse_hex(routine->address_text, &routine->address))
      routine->address = 0;
    section_routines.emplace(routine->address, routine->name);
    if (!read_body(routine))
      return Failed;
    if (count == 0 && refusal.empty())
      continue; // no instructions: left out
    if (!refusal.empty()) {
      routine->instructions.clear();
      error_line_number = refusal_line;
      error_text = refusal;
      return Refused;
    }
    drop_trailing_padding(*routine);
    routine->instructions.resize(count);
    routine->member = member;
    classify(routine);
    mark_fatal_error_calls(routine);
    return Found;
  }
}

} // namespace structure

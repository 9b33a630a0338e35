// Reads ELF files and archives through libelf, decodes routines with
// Zydis, classifies their instructions for the graph rules and resolves
// their jump tables.
//
// `open` loads each object (ObjectLoader.h) and lists its routines
// (RoutineBounds.h); decoding later never trusts a number of the file that
// the loader did not check.
#include "ElfReader.h"

#include "Archive.h"
#include "ColdParts.h"
#include "DebugNames.h"
#include "Decoder.h"
#include "ElfObject.h"
#include "NoReturn.h"
#include "ObjdumpReader.h"
#include "ObjectLoader.h"
#include "PrintableText.h"
#include "RoutineBounds.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace structure {

using namespace elf;

namespace {

// ---------------------------------------------------------------------------
// Text of addresses and names.

/// Writes `value` in lower-case hexadecimal digits, without leading zeros,
/// into `*text`.
void set_hex(uint64_t value, string *text) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  text->assign(std::make_reverse_iterator(digits + n),
               std::make_reverse_iterator(digits));
}

string hex(uint64_t value) {
  string text;
  set_hex(value, &text);
  return text;
}

string padded_hex(uint64_t value, size_t width) {
  string text = hex(value);
  if (text.size() < width)
    text.insert(0, width - text.size(), '0');
  return text;
}

} // namespace

// ---------------------------------------------------------------------------
// What a mnemonic means for the graph rules.

namespace {

bool is_unconditional_jump(ZydisMnemonic id) {
  return id == ZYDIS_MNEMONIC_JMP;
}

bool is_conditional_jump(ZydisMnemonic id) {
  switch (id) {
  case ZYDIS_MNEMONIC_JB:
  case ZYDIS_MNEMONIC_JBE:
  case ZYDIS_MNEMONIC_JCXZ:
  case ZYDIS_MNEMONIC_JECXZ:
  case ZYDIS_MNEMONIC_JL:
  case ZYDIS_MNEMONIC_JLE:
  case ZYDIS_MNEMONIC_JNB:
  case ZYDIS_MNEMONIC_JNBE:
  case ZYDIS_MNEMONIC_JNL:
  case ZYDIS_MNEMONIC_JNLE:
  case ZYDIS_MNEMONIC_JNO:
  case ZYDIS_MNEMONIC_JNP:
  case ZYDIS_MNEMONIC_JNS:
  case ZYDIS_MNEMONIC_JNZ:
  case ZYDIS_MNEMONIC_JO:
  case ZYDIS_MNEMONIC_JP:
  case ZYDIS_MNEMONIC_JRCXZ:
  case ZYDIS_MNEMONIC_JS:
  case ZYDIS_MNEMONIC_JZ:
  case ZYDIS_MNEMONIC_LOOP:
  case ZYDIS_MNEMONIC_LOOPE:
  case ZYDIS_MNEMONIC_LOOPNE:
    return true;
  default:
    return false;
  }
}

/// Returns (near and far), `iret`, `hlt`, `ud2`: control leaves the routine
/// for good.
bool is_exit_instruction(ZydisMnemonic id) {
  switch (id) {
  case ZYDIS_MNEMONIC_RET:
  case ZYDIS_MNEMONIC_IRET:
  case ZYDIS_MNEMONIC_IRETD:
  case ZYDIS_MNEMONIC_IRETQ:
  case ZYDIS_MNEMONIC_HLT:
  case ZYDIS_MNEMONIC_UD2:
    return true;
  default:
    return false;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The reader's state.

namespace {

/// One instruction of a routine as the reader keeps it between decoding
/// and reading; names and texts by their index in the routine's list.
struct KeptInstruction {
  uint64_t address = 0;
  uint64_t target = 0;
  int64_t tail_offset = 0;
  uint64_t callee_address = 0;
  uint32_t length = 0;
  uint32_t text = 0;
  uint32_t callee = 0;
  uint32_t shown_callee = 0;
  uint32_t tail_callee = 0;
  uint8_t kind = RoutineInstruction::Ordinary;
  bool has_target = false;
  bool has_callee_address = false;
  /// The bytes are no instruction (`(bad)`).
  bool bad = false;
};

/// What a jump table resolved for the jump at `index`.
struct KeptTable {
  size_t index = 0;
  std::vector<uint64_t> targets;
  string table_index;
  bool values_known = false;
  int64_t value_offset = 0;
  bool has_default = false;
  uint64_t default_target = 0;
};

/// A routine as its decoding left it: its instructions, their jump tables,
/// the texts and names they hold (the first empty) and the census of its
/// indirect jumps.
struct KeptRoutine {
  std::vector<KeptInstruction> code;
  std::vector<KeptTable> tables;
  std::vector<string> strings{""};
  JumpTableCounts counts;
};

/// The size of `RoutineInstruction` with the fields `keep` knows, where a
/// string takes 32 bytes (libstdc++ on a 64-bit target).
constexpr size_t kKeptInstructionFields = 304;

/// At most this many instructions are kept over the whole file.
constexpr size_t kKeptBudget = 512 * 1024;

/// Keeps the strings of one routine, each once.
class StringKeeper {
public:
  explicit StringKeeper(std::vector<string> *strings) : strings(*strings) {}
  uint32_t index(const string &text) {
    if (text.empty())
      return 0;
    auto [at, added] =
        indices.emplace(text, static_cast<uint32_t>(strings.size()));
    if (added)
      strings.push_back(text);
    return at->second;
  }

private:
  std::vector<string> &strings;
  std::unordered_map<string, uint32_t> indices;
};

/// `routine` as its decoding left it, with `counts`.
std::unique_ptr<KeptRoutine> keep(const Routine &routine,
                                  const JumpTableCounts &counts) {
  auto kept = std::make_unique<KeptRoutine>();
  kept->counts = counts;
  StringKeeper strings(&kept->strings);
  kept->code.reserve(routine.instructions.size());
  for (const RoutineInstruction &instruction : routine.instructions) {
    if (!instruction.table_targets.empty() ||
        !instruction.table_index.empty() || instruction.table_values_known ||
        instruction.table_value_offset != 0 || instruction.has_table_default ||
        instruction.table_default != 0) {
      KeptTable table;
      table.index = kept->code.size();
      table.targets = instruction.table_targets;
      table.table_index = instruction.table_index;
      table.values_known = instruction.table_values_known;
      table.value_offset = instruction.table_value_offset;
      table.has_default = instruction.has_table_default;
      table.default_target = instruction.table_default;
      kept->tables.push_back(std::move(table));
    }
    KeptInstruction k;
    k.address = instruction.address;
    k.target = instruction.target;
    k.tail_offset = instruction.tail_offset;
    k.text = strings.index(instruction.text);
    k.callee = strings.index(instruction.callee);
    k.tail_callee = strings.index(instruction.tail_callee);
    k.shown_callee = strings.index(instruction.shown_callee);
    k.callee_address = instruction.callee_address;
    k.has_callee_address = instruction.has_callee_address;
    k.length = instruction.length;
    k.kind = instruction.kind;
    k.has_target = instruction.has_target;
    k.bad = instruction.text == "(bad)";
    kept->code.push_back(k);
  }
  return kept;
}

bool is_jump_kind(RoutineInstruction::Kind kind) {
  return kind == RoutineInstruction::Jump ||
         kind == RoutineInstruction::ConditionalJump;
}

} // namespace

/// The name of every routine by object, section and start, for naming the
/// places that calls and relocations point at.
using RoutineStarts = std::map<std::tuple<size_t, size_t, uint64_t>, string>;

struct ElfReader::State {
  /// The file's bytes: `owned`, or bytes the caller keeps.
  string owned;
  std::string_view bytes;
  string error;
  std::vector<ObjectFile> objects;
  std::vector<RoutineEntry> routines;
  RoutineStarts starts;
  /// Fills `starts` from `routines`.
  void index_starts() {
    starts.clear();
    for (const RoutineEntry &entry : routines)
      starts.emplace(std::make_tuple(entry.object, entry.section, entry.start),
                     entry.name);
  }
  JumpTableCounts counts;
  std::mutex counts_mutex;
  bool instruction_text = true;
  unsigned threads = 1;
  /// The routines decoded before any is read, kept (up to a budget of
  /// instructions) so that reading them needs no second decoding; by the
  /// `kept` index of their entry.
  std::vector<std::unique_ptr<KeptRoutine>> kept;
  std::atomic<size_t> kept_instructions{0};
  /// The functions of the file that never return, known before any routine
  /// is read.
  NoReturnInference noreturn;

  bool load(Elf *elf, const string &member);
  /// The cold parts taken out of `routines`, and per routine the index of
  /// its cold part there (or kNoColdPart).
  std::vector<RoutineEntry> cold_parts;
  std::vector<size_t> cold_part_of;
  static constexpr size_t kNoColdPart = static_cast<size_t>(-1);

  void decode(const RoutineEntry &entry, Routine *routine,
              JumpTableCounts *counts);
  /// `decode`, or the instructions kept of the first decoding put back.
  void read(const RoutineEntry &entry, Routine *routine,
            JumpTableCounts *counts);
  /// Keeps the instructions of `routine`, decoded from `*entry` with
  /// `counts`, within the budget, when no output wants every text.
  void keep_decoded(RoutineEntry *entry, size_t index, const Routine &routine,
                    const JumpTableCounts &counts);
  void infer_noreturn(ColdParts *cold);
  void add_to_inference(size_t index, Routine *routine, ColdParts *cold);
  void take_out_cold_parts(const ColdParts &cold);
  /// Whether routine `index` has the bounds of the routine before it, and
  /// (once they are taken out) the same cold part.
  bool is_alias(size_t index) const {
    if (index == 0)
      return false;
    const RoutineEntry &entry = routines[index];
    const RoutineEntry &before = routines[index - 1];
    return entry.object == before.object && entry.section == before.section &&
           entry.start == before.start && entry.end == before.end &&
           (cold_part_of.empty() ||
            cold_part_of[index] == cold_part_of[index - 1]);
  }
  /// Loads the object of `size` bytes at `raw`: the file itself (`member`
  /// empty) or an archive member.
  bool load_bytes(const char *raw, size_t size, const string &member);
  // Each thread that reads routines decodes with decoders of its own; the
  // file's data is only read once `open` is done.
  static Decoder &decoder_for(const ObjectFile &object) {
    thread_local std::unique_ptr<Decoder> decoder64;
    thread_local std::unique_ptr<Decoder> decoder32;
    std::unique_ptr<Decoder> &decoder = object.code64 ? decoder64 : decoder32;
    if (!decoder)
      decoder = std::make_unique<Decoder>(object.code64);
    return *decoder;
  }
};

namespace {

struct ElfHandle {
  Elf *elf;
  explicit ElfHandle(Elf *elf) : elf(elf) {}
  ~ElfHandle() {
    if (elf)
      elf_end(elf);
  }
  ElfHandle(const ElfHandle &) = delete;
  ElfHandle &operator=(const ElfHandle &) = delete;
};

} // namespace

bool ElfReader::State::load(Elf *elf, const string &member) {
  const string where =
      member.empty() ? "" : "member '" + printable_text(member) + "': ";
  if (elf_kind(elf) != ELF_K_ELF) {
    size_t size = 0;
    const char *raw = elf_rawfile(elf, &size);
    if (!raw || size < 4 || std::memcmp(raw, ELFMAG, 4) != 0)
      error = where + "not an ELF object";
    else
      error = where + "malformed ELF header (class, byte order or version)";
    return false;
  }
  ObjectFile object;
  object.member_name = member;
  string what;
  if (!load_object(elf, &object, &what)) {
    error = where + what;
    return false;
  }
  std::vector<string> noreturn_names;
  collect_noreturn_names(elf, &noreturn_names);
  for (const string &name : noreturn_names)
    noreturn.add_noreturn_name(name);
  objects.push_back(std::move(object));
  list_routines(objects.back(), objects.size() - 1, decoder_for(objects.back()),
                &routines);
  return true;
}

bool is_elf_input(std::string_view bytes) {
  return bytes.substr(0, 4) == "\x7f"
                               "ELF" ||
         bytes.substr(0, 8) == "!<arch>\n";
}

ElfReader::ElfReader(string bytes) : state(std::make_unique<State>()) {
  state->owned = std::move(bytes);
  state->bytes = state->owned;
}

ElfReader::ElfReader(const char *data, size_t size)
    : state(std::make_unique<State>()) {
  state->bytes = std::string_view(data, size);
}

ElfReader::~ElfReader() = default;

namespace {

/// The error for an object of `size` bytes at `raw` that begins as an ELF
/// file but is shorter than its header (52 bytes for 32-bit classes, 64
/// otherwise); empty when it is not.
string short_header_error(const char *raw, size_t size) {
  if (size < 4 || std::memcmp(raw, ELFMAG, 4) != 0)
    return "";
  const size_t header = size > EI_CLASS && raw[EI_CLASS] == ELFCLASS32
                            ? sizeof(Elf32_Ehdr)
                            : sizeof(Elf64_Ehdr);
  if (size >= header)
    return "";
  return "truncated ELF header (" + std::to_string(size) + " of " +
         std::to_string(header) + " bytes)";
}

} // namespace

bool ElfReader::State::load_bytes(const char *raw, size_t size,
                                  const string &member) {
  const string where =
      member.empty() ? "" : "member '" + printable_text(member) + "': ";
  const string short_header = short_header_error(raw, size);
  if (!short_header.empty()) {
    error = where + short_header;
    return false;
  }
  // libelf reads the bytes in place and writes none of them.
  ElfHandle object(elf_memory(const_cast<char *>(raw), size));
  if (!object.elf) {
    error = where + (member.empty() ? "not an ELF file or archive"
                                    : "not an ELF object");
    return false;
  }
  return load(object.elf, member);
}

bool ElfReader::open() {
  State &s = *state;
  elf_version(EV_CURRENT);
  bool ok = true;
  if (s.bytes.compare(0, 8, "!<arch>\n") == 0) {
    std::vector<ArchiveMember> members;
    ok = read_archive_members(s.bytes, &members, &s.error);
    for (size_t i = 0; ok && i < members.size(); ++i) {
      const ArchiveMember &member = members[i];
      // The archive's symbol index and long-name table are no objects.
      if (member.name == "/" || member.name == "//" || member.name == "/SYM64/")
        continue;
      ok = s.load_bytes(s.bytes.data() + member.offset, member.size,
                        member.name);
    }
  } else {
    ok = s.load_bytes(s.bytes.data(), s.bytes.size(), "");
  }
  if (!ok) {
    s.objects.clear();
    s.routines.clear();
    return false;
  }
  s.index_starts();
  ColdParts cold;
  s.infer_noreturn(&cold);
  s.take_out_cold_parts(cold);
  s.index_starts();
  return true;
}

const string &ElfReader::error() const { return state->error; }

size_t ElfReader::routine_count() const { return state->routines.size(); }

const string &ElfReader::routine_name(size_t index) const {
  return state->routines[index].name;
}

bool ElfReader::is_stripped() const {
  for (const ObjectFile &object : state->objects)
    if (!object.has_symbol_table)
      return true;
  return false;
}

uint64_t ElfReader::routine_address(size_t index) const {
  return state->routines[index].start;
}

uint64_t ElfReader::routine_end(size_t index) const {
  return state->routines[index].end;
}

bool ElfReader::is_archive() const {
  return state->bytes.compare(0, 8, "!<arch>\n") == 0;
}

const string &ElfReader::routine_member(size_t index) const {
  return state->objects[state->routines[index].object].member_name;
}

const char *ElfReader::routine_file_format(size_t index) const {
  return object_file_format(state->routines[index].object);
}

size_t ElfReader::object_count() const { return state->objects.size(); }

const string &ElfReader::object_member(size_t object) const {
  return state->objects[object].member_name;
}

const char *ElfReader::object_file_format(size_t object) const {
  const ObjectFile &file = state->objects[object];
  if (file.class64)
    return "elf64-x86-64";
  return file.code64 ? "elf32-x86-64" : "elf32-i386";
}

size_t ElfReader::routine_object(size_t index) const {
  return state->routines[index].object;
}

bool ElfReader::is_alias(size_t index) const { return state->is_alias(index); }

void ElfReader::set_instruction_text(bool wanted) {
  state->instruction_text = wanted;
}

void ElfReader::set_threads(unsigned threads) { state->threads = threads; }

const JumpTableCounts &ElfReader::jump_table_counts() const {
  return state->counts;
}

// ---------------------------------------------------------------------------
// Decoding one routine.

namespace {

/// The name objdump writes for a relocation's symbol, without the addend.
string relocation_symbol_name(const ObjectFile &object,
                              const Relocation &relocation) {
  if (relocation.symbol == 0)
    return "*ABS*";
  const Symbol &symbol = object.symbols[relocation.symbol];
  if (symbol.type == STT_SECTION)
    return symbol.section != 0 ? object.sections[symbol.section].name : "";
  return symbol.name;
}

/// `value` as objdump writes an offset: `+0x1c`, `-0x4`; empty for 0.
string offset_text(int64_t value) {
  if (value == 0)
    return string();
  static const char kDigits[] = "0123456789abcdef";
  uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value)
                            : static_cast<uint64_t>(value);
  string digits;
  for (; rest != 0; rest >>= 4)
    digits.insert(digits.begin(), kDigits[rest & 15]);
  return (value < 0 ? "-0x" : "+0x") + digits;
}

/// The relocation types whose value is taken relative to the place they
/// apply to, on x86-64 or i386: what the instruction reaches is the
/// symbol plus the addend plus the distance from that place to the
/// instruction's end.
bool is_pc_relative(const ObjectFile &object, uint32_t type) {
  if (!object.class64)
    return type == 2 || type == 4; // R_386_PC32, R_386_PLT32
  return type == 2 || type == 4 || type == 9 || type == 41 ||
         type == 42; // PC32, PLT32, GOTPCREL, GOTPCRELX, REX_GOTPCRELX
}

bool is_got_relative(const ObjectFile &object, uint32_t type) {
  return object.class64 && (type == 9 || type == 41 || type == 42);
}

/// The name of the function or data at `place` of `section`: the symbol
/// there, else the routine that starts there (a `sub_` name), else the
/// nearest symbol below with the offset (`foo+0x10`); empty when none.
string place_name(const ObjectFile &object, const RoutineStarts &starts,
                  size_t object_index, size_t section, uint64_t place) {
  if (const string *name = name_at(object, section, place))
    return *name;
  const auto routine =
      starts.find(std::make_tuple(object_index, section, place));
  if (routine != starts.end())
    return routine->second;
  return name_near(object, section, place);
}

/// What the instruction at `address` (of `length` bytes, in `section`)
/// reaches through `relocation`, named: a section-relative relocation
/// resolved to the function or data at that place, a symbol with the
/// offset the instruction adds (`sqlite3Config+0x28`), a GOT slot as
/// `NAME@GOTPCREL`. Sets `*place` to the place in the instruction's own
/// section when it lies there.
string relocated_place(const ObjectFile &object, const RoutineStarts &starts,
                       size_t object_index, size_t section, uint64_t address,
                       unsigned length, const Relocation &relocation,
                       bool *in_section, uint64_t *place) {
  *in_section = false;
  if (relocation.symbol == 0 || !is_pc_relative(object, relocation.type))
    return relocation_symbol_name(object, relocation);
  const Symbol &symbol = object.symbols[relocation.symbol];
  int64_t addend = relocation.addend;
  const Section &own = object.sections[section];
  if (relocation.implicit_addend && own.has_bytes &&
      relocation.offset + 4 <= own.size) {
    const unsigned char *at = own.bytes + relocation.offset;
    addend = static_cast<int32_t>(at[0] | at[1] << 8 | at[2] << 16 |
                                  static_cast<uint32_t>(at[3]) << 24);
  }
  const int64_t after = static_cast<int64_t>(address + length -
                                             (own.address + relocation.offset));
  if (is_got_relative(object, relocation.type))
    return relocation_symbol_name(object, relocation) + "@GOTPCREL" +
           offset_text(addend + after);
  if (symbol.type != STT_SECTION)
    return symbol.name + offset_text(addend + after);
  if (symbol.section == 0)
    return relocation_symbol_name(object, relocation);
  const uint64_t target = symbol.value + static_cast<uint64_t>(addend + after);
  string name =
      place_name(object, starts, object_index, symbol.section, target);
  if (symbol.section == section) {
    *in_section = true;
    *place = target;
  }
  if (name.empty())
    name = object.sections[symbol.section].name +
           offset_text(static_cast<int64_t>(target));
  return name;
}

bool names_noreturn_function(const string &name) {
  const size_t at = name.find('@');
  return is_noreturn_function(at == string::npos ? name : name.substr(0, at));
}

} // namespace

namespace {

/// The traps that the inference of functions that never return finds by
/// their text.
bool is_trap(ZydisMnemonic id) {
  return id == ZYDIS_MNEMONIC_UD0 || id == ZYDIS_MNEMONIC_UD1 ||
         id == ZYDIS_MNEMONIC_UD2 || id == ZYDIS_MNEMONIC_INT3 ||
         id == ZYDIS_MNEMONIC_HLT;
}

/// Writes the text of the instruction the decoder holds, in `entry`'s
/// section; a direct branch target (and xbegin's fallback address) is
/// named after the symbol near it.
void write_text(Decoder &decoder, const ObjectFile &object,
                const RoutineEntry &entry, RoutineInstruction *instruction) {
  const ZydisMnemonic id = decoder.mnemonic();
  const bool branch = is_unconditional_jump(id) || is_conditional_jump(id) ||
                      id == ZYDIS_MNEMONIC_CALL;
  const Operand operand =
      branch || id == ZYDIS_MNEMONIC_XBEGIN ? decoder.operand(0) : Operand();
  const bool named = operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                     (!branch || decoder.operand_count() == 1);
  decoder.format(&instruction->text,
                 named ? name_near(object, entry.section,
                                   static_cast<uint64_t>(operand.imm))
                       : "");
}

/// Classifies the instruction the decoder holds, at `address` of `entry`'s
/// section, for the graph rules, and writes its text. Returns whether it is
/// an indirect unconditional jump (a jump-table candidate).
bool classify(Decoder &decoder, const ObjectFile &object,
              const RoutineStarts &starts, const RoutineEntry &entry,
              uint64_t address, bool with_text,
              RoutineInstruction *instruction) {
  const ZydisMnemonic id = decoder.mnemonic();
  instruction->kind = RoutineInstruction::Ordinary;
  instruction->has_target = false;
  instruction->target = 0;
  instruction->callee.clear();
  instruction->tail_callee.clear();
  instruction->shown_callee.clear();
  instruction->has_callee_address = false;
  instruction->callee_address = 0;
  const bool jump = is_unconditional_jump(id) || is_conditional_jump(id);
  if (!jump && id != ZYDIS_MNEMONIC_CALL) {
    if (with_text)
      write_text(decoder, object, entry, instruction);
    if (is_exit_instruction(id))
      instruction->kind = RoutineInstruction::Exit;
    return false;
  }

  const Operand operand = decoder.operand(0);
  const bool direct = decoder.operand_count() == 1 &&
                      operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
  const uint64_t target = direct ? static_cast<uint64_t>(operand.imm) : 0;
  if (with_text)
    write_text(decoder, object, entry, instruction);
  const uint64_t offset = address - object.sections[entry.section].address;
  const auto relocated = relocations_within(object.relocations[entry.section],
                                            offset, decoder.length());
  const bool has_relocation = relocated.first != relocated.second;
  // The place as the code view names it (which wants the texts too); a
  // jump's only when it leaves the routine.
  const bool leaves =
      has_relocation || !direct || target < entry.start || target >= entry.end;
  if (!with_text || (jump && !leaves)) {
    // No name wanted.
  } else if (has_relocation) {
    bool in_section = false;
    uint64_t place = 0;
    instruction->shown_callee = relocated_place(
        object, starts, entry.object, entry.section, address, decoder.length(),
        *relocated.first, &in_section, &place);
    if (in_section && direct) {
      instruction->has_callee_address = true;
      instruction->callee_address = place;
    }
    if (!direct)
      instruction->shown_callee.insert(0, "*");
  } else if (direct) {
    instruction->has_callee_address = true;
    instruction->callee_address = target;
    instruction->shown_callee =
        place_name(object, starts, entry.object, entry.section, target);
  }

  if (jump) {
    instruction->kind = is_unconditional_jump(id)
                            ? RoutineInstruction::Jump
                            : RoutineInstruction::ConditionalJump;
    if (direct && !has_relocation) {
      instruction->has_target = true;
      instruction->target = target;
    }
    instruction->tail_offset = 0;
    if (has_relocation) {
      instruction->tail_callee =
          relocation_symbol_name(object, *relocated.first);
      instruction->tail_offset =
          relocated.first->implicit_addend ? -1 : relocated.first->addend + 4;
    } else if (direct) {
      if (const string *name = name_at(object, entry.section, target))
        instruction->tail_callee = *name;
    }
    return !direct && is_unconditional_jump(id);
  }
  string callee;
  if (has_relocation) {
    callee = relocation_symbol_name(object, *relocated.first);
  } else if (direct) {
    if (const string *name = name_at(object, entry.section, target))
      callee = *name;
  }
  instruction->callee = callee;
  if (!callee.empty() && names_noreturn_function(callee))
    instruction->kind = RoutineInstruction::Exit;
  return false;
}

/// Writes the text of every instruction of `*code`, decoded from `entry`
/// without (those that decode: the others are `(bad)` already).
void write_texts(Decoder &decoder, const ObjectFile &object,
                 const RoutineEntry &entry,
                 std::vector<RoutineInstruction> *code) {
  const Section &section = object.sections[entry.section];
  for (RoutineInstruction &instruction : *code) {
    const uint64_t offset = instruction.address - section.address;
    if (decoder.decode(section.bytes + offset, section.size - offset,
                       instruction.address))
      write_text(decoder, object, entry, &instruction);
  }
}

} // namespace

void ElfReader::State::keep_decoded(RoutineEntry *entry, size_t index,
                                    const Routine &routine,
                                    const JumpTableCounts &counts) {
  if (instruction_text)
    return;
  const size_t size = routine.instructions.size();
  if (kept_instructions.fetch_add(size) + size > kKeptBudget)
    return;
  kept[index] = keep(routine, counts);
  entry->kept = index;
}

void ElfReader::State::read(const RoutineEntry &entry, Routine *routine,
                            JumpTableCounts *counts) {
  if (entry.kept == kNoIndex) {
    decode(entry, routine, counts);
    return;
  }
  const KeptRoutine &from = *kept[entry.kept];
  const ObjectFile &object = objects[entry.object];
  routine->name = entry.name;
  routine->member = object.member_name;
  routine->address = entry.start;
  routine->address_text = padded_hex(entry.start, object.class64 ? 16 : 8);
  routine->section = object.sections[entry.section].name;
  // Each field as `decode` writes it. A new field of an instruction needs
  // its place in `keep` and here.
  static_assert(sizeof(string) != 32 ||
                    sizeof(RoutineInstruction) == kKeptInstructionFields,
                "an instruction field that `keep` and `read` leave out");
  std::vector<RoutineInstruction> &code = routine->instructions;
  code.resize(from.code.size());
  for (size_t i = 0; i < from.code.size(); ++i) {
    const KeptInstruction &k = from.code[i];
    RoutineInstruction &instruction = code[i];
    instruction.address = k.address;
    instruction.length = k.length;
    set_hex(k.address, &instruction.address_text);
    instruction.table_targets.clear();
    instruction.table_index.clear();
    instruction.table_values_known = false;
    instruction.table_value_offset = 0;
    instruction.has_table_default = false;
    instruction.table_default = 0;
    instruction.text = from.strings[k.text];
    instruction.kind = static_cast<RoutineInstruction::Kind>(k.kind);
    instruction.has_target = k.has_target;
    instruction.callee = from.strings[k.callee];
    instruction.tail_callee = from.strings[k.tail_callee];
    if (k.bad)
      continue;
    instruction.shown_callee = from.strings[k.shown_callee];
    instruction.has_callee_address = k.has_callee_address;
    instruction.callee_address = k.callee_address;
    instruction.target = k.target;
    if (is_jump_kind(instruction.kind))
      instruction.tail_offset = k.tail_offset;
  }
  for (const KeptTable &table : from.tables) {
    RoutineInstruction &instruction = code[table.index];
    instruction.table_targets = table.targets;
    instruction.table_index = table.table_index;
    instruction.table_values_known = table.values_known;
    instruction.table_value_offset = table.value_offset;
    instruction.has_table_default = table.has_default;
    instruction.table_default = table.default_target;
  }
  counts->add(from.counts);
  // Idempotent: the calls it made exits are no longer ordinary.
  mark_fatal_error_calls(routine);
}

void ElfReader::read_routine(size_t index, Routine *routine) {
  State &s = *state;
  JumpTableCounts counts;
  s.read(s.routines[index], routine, &counts);
  if (s.cold_part_of[index] != State::kNoColdPart) {
    Routine cold;
    s.read(s.cold_parts[s.cold_part_of[index]], &cold, &counts);
    join_cold_part(routine, cold);
  }
  s.noreturn.mark_calls(routine);
  if (counts.indirect_jumps == 0)
    return;
  std::lock_guard<std::mutex> lock(s.counts_mutex);
  s.counts.add(counts);
}

/// Adds routine `index`, decoded into `*routine` (for an alias: the routine
/// it is an alias of, renamed), to the inference and the cold parts.
void ElfReader::State::add_to_inference(size_t index, Routine *routine,
                                        ColdParts *cold) {
  if (is_alias(index)) {
    noreturn.add_alias(routines[index].name);
    routine->name = routines[index].name;
  } else {
    noreturn.add_routine(*routine);
  }
  cold->add(*routine, true);
}

/// Every routine decoded once, for the functions that never return and
/// the cold parts (an alias is not decoded again): on `threads` threads in
/// batches of routines, each batch handed on in file order.
void ElfReader::State::infer_noreturn(ColdParts *cold) {
  constexpr size_t kBatch = 32;
  const size_t batches = (routines.size() + kBatch - 1) / kBatch;
  kept.resize(routines.size());
  if (threads <= 1 || batches < 2) {
    Routine routine;
    for (size_t i = 0; i < routines.size(); ++i) {
      if (!is_alias(i)) {
        JumpTableCounts counts;
        decode(routines[i], &routine, &counts);
        keep_decoded(&routines[i], i, routine, counts);
      }
      add_to_inference(i, &routine, cold);
    }
    noreturn.solve();
    return;
  }
  // At most `window` batches are decoded ahead of the one the inference
  // takes next, so that memory stays bounded.
  const size_t window = 4 * threads;
  std::vector<std::vector<Routine>> decoded(batches);
  std::vector<char> ready(batches, 0);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;
  size_t taken = 0;
  auto work = [&] {
    for (;;) {
      size_t batch;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return next >= batches || next < taken + window; });
        if (next >= batches)
          return;
        batch = next++;
      }
      const size_t first = batch * kBatch;
      const size_t last = std::min(routines.size(), first + kBatch);
      std::vector<Routine> done(last - first);
      for (size_t i = first; i < last; ++i) {
        if (is_alias(i))
          continue;
        JumpTableCounts counts;
        decode(routines[i], &done[i - first], &counts);
        keep_decoded(&routines[i], i, done[i - first], counts);
      }
      std::lock_guard<std::mutex> lock(mutex);
      decoded[batch] = std::move(done);
      ready[batch] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back(work);
  // The routine that the aliases after it are added as.
  Routine last;
  for (size_t batch = 0; batch < batches; ++batch) {
    std::vector<Routine> done;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return ready[batch] != 0; });
      done = std::move(decoded[batch]);
    }
    for (size_t i = 0; i < done.size(); ++i) {
      const size_t index = batch * kBatch + i;
      if (is_alias(index)) {
        add_to_inference(index, &last, cold);
        continue;
      }
      add_to_inference(index, &done[i], cold);
      if (index + 1 < routines.size() && is_alias(index + 1))
        last = std::move(done[i]);
    }
    std::lock_guard<std::mutex> lock(mutex);
    taken = batch + 1;
    changed.notify_all();
  }
  for (std::thread &worker : workers)
    worker.join();
  noreturn.solve();
}

/// A cold part that joins its parent (ColdParts.h), the two in one object,
/// leaves the list of routines.
void ElfReader::State::take_out_cold_parts(const ColdParts &cold) {
  std::map<string, std::pair<size_t, size_t>> named; // count, last index
  for (size_t i = 0; i < routines.size(); ++i) {
    std::pair<size_t, size_t> &entry = named[routines[i].name];
    ++entry.first;
    entry.second = i;
  }
  std::vector<size_t> parent_of(routines.size(), kNoColdPart);
  bool any = false;
  for (size_t i = 0; i < routines.size(); ++i) {
    string parent;
    if (!cold_part_parent(routines[i].name, &parent) ||
        !cold.joins(routines[i].name))
      continue;
    const auto whole = named.find(parent);
    if (whole == named.end() || whole->second.first != 1 ||
        routines[whole->second.second].object != routines[i].object)
      continue;
    parent_of[i] = whole->second.second;
    any = true;
  }
  cold_part_of.assign(routines.size(), kNoColdPart);
  if (!any)
    return;
  std::vector<RoutineEntry> kept;
  std::vector<size_t> kept_index(routines.size(), kNoColdPart);
  for (size_t i = 0; i < routines.size(); ++i)
    if (parent_of[i] == kNoColdPart) {
      kept_index[i] = kept.size();
      kept.push_back(routines[i]);
    }
  std::vector<size_t> cold_of(kept.size(), kNoColdPart);
  for (size_t i = 0; i < routines.size(); ++i)
    if (parent_of[i] != kNoColdPart) {
      cold_of[kept_index[parent_of[i]]] = cold_parts.size();
      cold_parts.push_back(routines[i]);
    }
  routines = std::move(kept);
  cold_part_of = std::move(cold_of);
}

/// Decodes the routine of `entry` into `*routine` with its jump tables
/// resolved, the fatal calls that the instructions show made exits, and adds
/// the census of its indirect jumps to `*counts`.
void ElfReader::State::decode(const RoutineEntry &entry, Routine *routine,
                              JumpTableCounts *counts) {
  State &s = *this;
  const ObjectFile &object = s.objects[entry.object];
  const Section &section = object.sections[entry.section];
  Decoder &decoder = s.decoder_for(object);

  routine->name = entry.name;
  routine->member = object.member_name;
  routine->address = entry.start;
  routine->address_text = padded_hex(entry.start, object.class64 ? 16 : 8);
  routine->section = section.name;
  // The instructions are overwritten in place, so that their strings keep
  // their storage from one routine to the next.
  std::vector<RoutineInstruction> &code = routine->instructions;
  size_t count = 0;
  size_t indirect_jumps = 0;
  const bool with_text = s.instruction_text;
  size_t error_calls = 0;
  decode_range(decoder, section, entry.start, entry.end,
               [&](uint64_t address, uint64_t size, bool decoded) {
                 if (count == code.size())
                   code.emplace_back();
                 RoutineInstruction &instruction = code[count++];
                 instruction.address = address;
                 instruction.length = static_cast<uint32_t>(size);
                 set_hex(address, &instruction.address_text);
                 instruction.table_targets.clear();
                 instruction.table_index.clear();
                 instruction.table_values_known = false;
                 instruction.table_value_offset = 0;
                 instruction.has_table_default = false;
                 instruction.table_default = 0;
                 if (!decoded) {
                   instruction.text.assign("(bad)");
                   instruction.kind = RoutineInstruction::Ordinary;
                   instruction.has_target = false;
                   instruction.callee.clear();
                   instruction.tail_callee.clear();
                   return;
                 }
                 if (!with_text)
                   instruction.text.clear();
                 if (classify(decoder, object, s.starts, entry, address,
                              with_text, &instruction))
                   ++indirect_jumps;
                 if (instruction.kind == RoutineInstruction::Ordinary &&
                     is_error_function(instruction.callee))
                   ++error_calls;
                 if (!with_text && is_trap(decoder.mnemonic()))
                   write_text(decoder, object, entry, &instruction);
               });
  code.resize(count);
  // The jump-table resolver and the check of `error` calls read texts.
  if (!with_text && (indirect_jumps > 0 || error_calls > 0))
    write_texts(decoder, object, entry, &code);
  if (indirect_jumps > 0) {
    JumpTableCounts found;
    found.indirect_jumps = indirect_jumps;
    resolve_jump_tables(object, entry, decoder, routine, &found);
    counts->add(found);
  }
  mark_fatal_error_calls(routine);
}

} // namespace structure

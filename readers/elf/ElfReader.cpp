// Reads ELF files and archives through libelf, decodes routines with
// Capstone, classifies their instructions for the graph rules and resolves
// their jump tables.
//
// `open` copies everything the decoding needs out of libelf (sections,
// symbols, relocations, names at addresses) and checks every offset and size
// against the file, so that decoding later never trusts a number of the file
// that was not checked.
#include "ElfReader.h"

#include "ElfObject.h"
#include "ObjdumpReader.h"

#include <capstone/capstone.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace elf;

namespace {

// ---------------------------------------------------------------------------
// Symbol preference: the order objdump sorts the symbols of one address in,
// the first being the one it names the address after.

bool looks_like_file_name(const string &name) {
  const size_t n = name.size();
  return n > 2 && name[n - 2] == '.' &&
         (name[n - 1] == 'o' || name[n - 1] == 'a');
}

bool is_function_type(unsigned char type) {
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

bool is_object_type(unsigned char type) {
  return type == STT_OBJECT || type == STT_COMMON || type == STT_TLS;
}

/// Whether `a` comes before `b` among symbols of one address.
bool preferred(const NameCandidate &a, const NameCandidate &b) {
  const bool a_file = looks_like_file_name(a.name);
  if (a_file != looks_like_file_name(b.name))
    return !a_file;
  if (is_function_type(a.type) != is_function_type(b.type))
    return is_function_type(a.type);
  if (is_object_type(a.type) != is_object_type(b.type))
    return is_object_type(a.type);
  if ((a.bind == STB_LOCAL) != (b.bind == STB_LOCAL))
    return a.bind != STB_LOCAL;
  if ((a.bind == STB_GLOBAL) != (b.bind == STB_GLOBAL))
    return a.bind == STB_GLOBAL;
  const bool a_dot = !a.name.empty() && a.name[0] == '.';
  const bool b_dot = !b.name.empty() && b.name[0] == '.';
  if (a_dot != b_dot)
    return !a_dot;
  return a.name < b.name;
}

bool candidate_before(const NameCandidate &a, const NameCandidate &b) {
  if (a.address != b.address)
    return a.address < b.address;
  return preferred(a, b);
}

/// The name objdump writes for exactly `address` when disassembling
/// `section`, or null when it would write a name with an offset or none.
const string *name_at(const ObjectFile &object, size_t section,
                      uint64_t address) {
  auto first = std::lower_bound(
      object.names.begin(), object.names.end(), address,
      [](const NameCandidate &c, uint64_t a) { return c.address < a; });
  auto last = first;
  while (last != object.names.end() && last->address == address)
    ++last;
  if (first == last)
    return nullptr;
  for (auto it = first; it != last; ++it)
    if (it->section == section)
      return &it->name;
  // An object file's sections all begin at 0: only the section's own
  // symbols name its addresses.
  if (object.relocatable)
    return nullptr;
  return &first->name;
}

// ---------------------------------------------------------------------------
// Reading the file through libelf.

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

/// `name` with every control character written as `\xNN`, so that an
/// archive member's name, which the file's bytes set, keeps an error message
/// on one line.
string printable(const string &name) {
  static const char digits[] = "0123456789abcdef";
  string text;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      text += "\\x";
      text += digits[c >> 4];
      text += digits[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

class ObjectLoader {
public:
  ObjectLoader(Elf *elf, ObjectFile *object) : elf(elf), object(object) {}

  bool load(string *error);

private:
  bool fail(string what);
  bool check_header();
  bool load_sections();
  bool load_symbols(size_t table, std::vector<Symbol> *symbols);
  bool load_relocations();
  bool read_relocations(size_t index, GElf_Shdr *header,
                        std::vector<Relocation> *list);
  bool load_plt_names(const std::vector<Symbol> &dynamic_symbols,
                      size_t dynamic_table);
  void collect_names();

  Elf *elf;
  ObjectFile *object;
  const char *image = nullptr;
  size_t image_size = 0;
  size_t string_table = 0;
  size_t symbol_table = 0;
  /// Synthesised `NAME@plt` symbols of executables and libraries.
  std::vector<NameCandidate> plt_names;
  string error_text;
};

bool ObjectLoader::fail(string what) {
  error_text = std::move(what);
  return false;
}

bool ObjectLoader::load(string *error) {
  const bool ok = check_header() && load_sections() && load_relocations();
  if (!ok) {
    *error = error_text;
    return false;
  }
  collect_names();
  return true;
}

bool ObjectLoader::check_header() {
  image = elf_rawfile(elf, &image_size);
  if (!image)
    return fail("truncated ELF file");
  if (image_size < EI_NIDENT)
    return fail("truncated ELF header");
  const unsigned char *ident = reinterpret_cast<const unsigned char *>(image);
  if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
    return fail("unsupported ELF class " + std::to_string(ident[EI_CLASS]));
  if (ident[EI_DATA] != ELFDATA2LSB)
    return fail("unsupported byte order: not little-endian");
  GElf_Ehdr header;
  if (!gelf_getehdr(elf, &header))
    return fail("truncated ELF header");
  object->class64 = ident[EI_CLASS] == ELFCLASS64;
  if (header.e_machine == EM_X86_64)
    object->code64 = true;
  else if (header.e_machine == EM_386 && !object->class64)
    object->code64 = false;
  else
    return fail("unsupported machine " + std::to_string(header.e_machine) +
                ": not x86-64 or x86");
  object->relocatable = header.e_type == ET_REL;
  // libelf reads a section header table cut short by the file's end as an
  // empty one: check that it lies in the file.
  const uint64_t entry =
      object->class64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (header.e_shoff != 0) {
    if (header.e_shentsize != entry)
      return fail("malformed section header size");
    const uint64_t entries = header.e_shnum != 0 ? header.e_shnum : 1;
    if (!within(header.e_shoff, entries * entry, image_size))
      return fail("truncated ELF file: the section header table lies "
                  "outside the file");
  }
  return true;
}

bool ObjectLoader::load_sections() {
  size_t count = 0;
  if (elf_getshdrnum(elf, &count) != 0)
    return fail("malformed section header table");
  if (count != 0 && elf_getshdrstrndx(elf, &string_table) != 0)
    return fail("malformed section name table index");
  object->sections.resize(count);
  for (size_t i = 1; i < count; ++i) {
    Elf_Scn *scn = elf_getscn(elf, i);
    GElf_Shdr header;
    if (!scn || !gelf_getshdr(scn, &header))
      return fail("malformed section header " + std::to_string(i));
    Section &section = object->sections[i];
    section.type = header.sh_type;
    section.flags = header.sh_flags;
    section.address = header.sh_addr;
    section.size = header.sh_size;
    section.entry_size = header.sh_entsize;
    if (header.sh_type != SHT_NOBITS && header.sh_size != 0) {
      if (!within(header.sh_offset, header.sh_size, image_size))
        return fail("section " + std::to_string(i) + " lies outside the file");
      section.bytes =
          reinterpret_cast<const unsigned char *>(image + header.sh_offset);
      section.has_bytes = true;
    }
    if (section.address + section.size < section.address)
      return fail("section " + std::to_string(i) + " wraps around");
    section.is_code = (header.sh_flags & SHF_EXECINSTR) != 0 &&
                      header.sh_type != SHT_NOBITS && section.has_bytes;
    if (string_table != 0 && string_table < count) {
      const char *name = elf_strptr(elf, string_table, header.sh_name);
      if (name)
        section.name = name;
    }
  }
  return true;
}

/// Reads symbol table section `table` into `*symbols`.
bool ObjectLoader::load_symbols(size_t table, std::vector<Symbol> *symbols) {
  Elf_Scn *scn = elf_getscn(elf, table);
  GElf_Shdr header;
  if (!scn || !gelf_getshdr(scn, &header))
    return fail("malformed symbol table");
  if (!object->sections[table].has_bytes)
    return true;
  Elf_Data *data = elf_getdata(scn, nullptr);
  if (!data)
    return fail("malformed symbol table");
  const size_t entry = gelf_fsize(elf, ELF_T_SYM, 1, EV_CURRENT);
  if (entry == 0)
    return fail("malformed symbol table");
  const size_t count = data->d_size / entry;
  const size_t names = header.sh_link;
  if (names == 0 || names >= object->sections.size())
    return fail("symbol table without a string table");
  symbols->resize(count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym raw;
    if (!gelf_getsym(data, static_cast<int>(i), &raw))
      return fail("malformed symbol " + std::to_string(i));
    Symbol &symbol = (*symbols)[i];
    symbol.value = raw.st_value;
    symbol.type = GELF_ST_TYPE(raw.st_info);
    symbol.bind = GELF_ST_BIND(raw.st_info);
    if (raw.st_shndx != SHN_UNDEF && raw.st_shndx < SHN_LORESERVE &&
        raw.st_shndx < object->sections.size())
      symbol.section = raw.st_shndx;
    if (raw.st_name != 0) {
      const char *name = elf_strptr(elf, names, raw.st_name);
      if (!name)
        return fail("symbol " + std::to_string(i) +
                    " has its name outside the string table");
      symbol.name = name;
    }
  }
  return true;
}

/// Reads the entries of relocation section `index` (SHT_RELA or SHT_REL),
/// whose header is `*header`, into `*list`.
bool ObjectLoader::read_relocations(size_t index, GElf_Shdr *header,
                                    std::vector<Relocation> *list) {
  Elf_Scn *scn = elf_getscn(elf, index);
  if (!scn || !gelf_getshdr(scn, header))
    return fail("malformed relocation section " + std::to_string(index));
  if (!object->sections[index].has_bytes)
    return true;
  Elf_Data *data = elf_getdata(scn, nullptr);
  const bool rela = header->sh_type == SHT_RELA;
  const size_t entry =
      gelf_fsize(elf, rela ? ELF_T_RELA : ELF_T_REL, 1, EV_CURRENT);
  if (!data || entry == 0)
    return fail("malformed relocation section " + std::to_string(index));
  const size_t entries = data->d_size / entry;
  for (size_t k = 0; k < entries; ++k) {
    Relocation relocation;
    uint64_t info = 0;
    if (rela) {
      GElf_Rela raw;
      if (!gelf_getrela(data, static_cast<int>(k), &raw))
        return fail("malformed relocation " + std::to_string(k));
      relocation.offset = raw.r_offset;
      relocation.addend = raw.r_addend;
      info = raw.r_info;
    } else {
      GElf_Rel raw;
      if (!gelf_getrel(data, static_cast<int>(k), &raw))
        return fail("malformed relocation " + std::to_string(k));
      relocation.offset = raw.r_offset;
      relocation.implicit_addend = true;
      info = raw.r_info;
    }
    relocation.type = static_cast<uint32_t>(GELF_R_TYPE(info));
    relocation.symbol = static_cast<uint32_t>(GELF_R_SYM(info));
    list->push_back(relocation);
  }
  return true;
}

bool ObjectLoader::load_relocations() {
  const size_t count = object->sections.size();
  size_t dynamic_table = 0;
  for (size_t i = 1; i < count; ++i) {
    if (object->sections[i].type == SHT_SYMTAB && symbol_table == 0)
      symbol_table = i;
    if (object->sections[i].type == SHT_DYNSYM && dynamic_table == 0)
      dynamic_table = i;
  }
  // objdump names addresses after the static symbols, or after the dynamic
  // ones when the file has no static symbol table.
  std::vector<Symbol> dynamic_symbols;
  if (dynamic_table != 0 && !load_symbols(dynamic_table, &dynamic_symbols))
    return false;
  if (symbol_table != 0) {
    if (!load_symbols(symbol_table, &object->symbols))
      return false;
  } else {
    object->symbols = dynamic_symbols;
  }

  object->relocations.resize(count);
  if (!object->relocatable)
    return load_plt_names(dynamic_symbols, dynamic_table);
  for (size_t i = 1; i < count; ++i) {
    const Section &section = object->sections[i];
    if (section.type != SHT_RELA && section.type != SHT_REL)
      continue;
    GElf_Shdr header;
    std::vector<Relocation> read;
    if (!read_relocations(i, &header, &read))
      return false;
    if (header.sh_link != symbol_table || header.sh_info == 0 ||
        header.sh_info >= count)
      continue;
    for (const Relocation &relocation : read)
      if (relocation.symbol >= object->symbols.size())
        return fail("a relocation of section " + std::to_string(i) +
                    " names no symbol");
    std::vector<Relocation> &list = object->relocations[header.sh_info];
    list.insert(list.end(), read.begin(), read.end());
  }
  for (std::vector<Relocation> &list : object->relocations)
    std::stable_sort(list.begin(), list.end(),
                     [](const Relocation &a, const Relocation &b) {
                       return a.offset < b.offset;
                     });
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Decoding: one Capstone handle per mode, with operand details.

namespace {

bool is_unconditional_jump(unsigned id) { return id == X86_INS_JMP; }

bool is_conditional_jump(unsigned id) {
  switch (id) {
  case X86_INS_JAE:
  case X86_INS_JA:
  case X86_INS_JBE:
  case X86_INS_JB:
  case X86_INS_JCXZ:
  case X86_INS_JECXZ:
  case X86_INS_JE:
  case X86_INS_JGE:
  case X86_INS_JG:
  case X86_INS_JLE:
  case X86_INS_JL:
  case X86_INS_JNE:
  case X86_INS_JNO:
  case X86_INS_JNP:
  case X86_INS_JNS:
  case X86_INS_JO:
  case X86_INS_JP:
  case X86_INS_JRCXZ:
  case X86_INS_JS:
  case X86_INS_LOOP:
  case X86_INS_LOOPE:
  case X86_INS_LOOPNE:
    return true;
  default:
    return false;
  }
}

/// Returns, `hlt`, `ud2`: control leaves the routine for good.
bool is_exit_instruction(unsigned id) {
  switch (id) {
  case X86_INS_RET:
  case X86_INS_RETF:
  case X86_INS_RETFQ:
  case X86_INS_IRET:
  case X86_INS_IRETD:
  case X86_INS_IRETQ:
  case X86_INS_HLT:
  case X86_INS_UD2:
    return true;
  default:
    return false;
  }
}

bool has_instructions(const Section &section, uint64_t start, uint64_t end) {
  if (start >= end)
    return false;
  const uint64_t from = start - section.address;
  const uint64_t to = end - section.address;
  return zeros_skipped(section.bytes, from, to) != to - from;
}

} // namespace

// ---------------------------------------------------------------------------
// PLT names and symbol names of an executable or library.

namespace {

bool ObjectLoader::load_plt_names(const std::vector<Symbol> &dynamic_symbols,
                                  size_t dynamic_table) {
  if (dynamic_table == 0)
    return true;
  // The GOT slot each dynamic relocation of a function fills.
  std::vector<std::pair<uint64_t, uint32_t>> slots;
  const size_t count = object->sections.size();
  uint64_t got_plt = 0;
  for (size_t i = 1; i < count; ++i) {
    const Section &section = object->sections[i];
    if (section.name == ".got.plt")
      got_plt = section.address;
    if (section.type != SHT_RELA && section.type != SHT_REL)
      continue;
    GElf_Shdr header;
    std::vector<Relocation> read;
    if (!read_relocations(i, &header, &read))
      return false;
    if (header.sh_link != dynamic_table)
      continue;
    for (const Relocation &relocation : read)
      if ((relocation.type == kRelocJumpSlot ||
           relocation.type == kRelocGlobDat) &&
          relocation.symbol != 0 && relocation.symbol < dynamic_symbols.size())
        slots.emplace_back(relocation.offset, relocation.symbol);
  }
  std::sort(slots.begin(), slots.end());

  Decoder decoder(object->code64);
  for (size_t i = 1; i < count; ++i) {
    const Section &section = object->sections[i];
    if (!section.is_code ||
        (section.name != ".plt" && section.name != ".plt.sec" &&
         section.name != ".plt.got"))
      continue;
    const uint64_t slot_size = section.entry_size ? section.entry_size : 16;
    uint64_t offset = 0;
    while (offset < section.size) {
      const uint64_t address = section.address + offset;
      if (!decoder.decode_detailed(section.bytes + offset,
                                   section.size - offset, address)) {
        ++offset;
        continue;
      }
      const cs_insn &insn = decoder.detail();
      offset += insn.size;
      if (insn.id != X86_INS_JMP || decoder.x86().op_count != 1 ||
          decoder.x86().operands[0].type != X86_OP_MEM)
        continue;
      const x86_op_mem &memory = decoder.x86().operands[0].mem;
      if (memory.index != X86_REG_INVALID)
        continue;
      uint64_t slot = 0;
      if (memory.base == X86_REG_RIP)
        slot = address + insn.size + memory.disp;
      else if (memory.base == X86_REG_INVALID)
        slot = static_cast<uint64_t>(memory.disp);
      else if (memory.base == X86_REG_EBX && got_plt != 0)
        slot = got_plt + memory.disp;
      else
        continue;
      if (!object->code64)
        slot &= 0xffffffffu;
      auto found = std::lower_bound(slots.begin(), slots.end(),
                                    std::make_pair(slot, uint32_t(0)));
      if (found == slots.end() || found->first != slot)
        continue;
      const Symbol &target = dynamic_symbols[found->second];
      NameCandidate name;
      name.address =
          section.address + (address - section.address) / slot_size * slot_size;
      name.section = i;
      name.type = target.type;
      name.bind = target.bind == STB_LOCAL ? STB_LOCAL : STB_GLOBAL;
      name.name = target.name + "@plt";
      plt_names.push_back(std::move(name));
    }
  }
  return true;
}

void ObjectLoader::collect_names() {
  const size_t count = object->sections.size();
  object->boundaries.assign(count, {});
  for (const Symbol &symbol : object->symbols) {
    if (symbol.type == STT_SECTION || symbol.type == STT_FILE)
      continue;
    if (symbol.section != 0)
      object->boundaries[symbol.section].push_back(symbol.value);
    if (symbol.section == 0)
      continue;
    NameCandidate name;
    name.address = symbol.value;
    name.section = symbol.section;
    name.type = symbol.type;
    name.bind = symbol.bind;
    name.name = symbol.name;
    object->names.push_back(std::move(name));
  }
  for (NameCandidate &name : plt_names) {
    object->boundaries[name.section].push_back(name.address);
    object->names.push_back(std::move(name));
  }
  for (std::vector<uint64_t> &list : object->boundaries) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::stable_sort(object->names.begin(), object->names.end(),
                   candidate_before);
}

} // namespace

// ---------------------------------------------------------------------------
// The reader's state.

struct ElfReader::State {
  string bytes;
  string error;
  std::vector<ObjectFile> objects;
  std::vector<RoutineEntry> routines;
  JumpTableCounts counts;
  std::unique_ptr<Decoder> decoder64;
  std::unique_ptr<Decoder> decoder32;

  bool load(Elf *elf, const string &member);
  void list_routines(size_t object_index);
  Decoder &decoder_for(const ObjectFile &object) {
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
      member.empty() ? "" : "member '" + printable(member) + "': ";
  if (elf_kind(elf) != ELF_K_ELF) {
    size_t size = 0;
    const char *raw = elf_rawfile(elf, &size);
    if (!raw || size < 4 || std::memcmp(raw, ELFMAG, 4) != 0)
      error = where + "not an ELF object";
    else if (size < EI_NIDENT)
      error = where + "truncated ELF header";
    else
      error = where + "malformed ELF header (class, byte order or version)";
    return false;
  }
  ObjectFile object;
  object.member_name = member;
  ObjectLoader loader(elf, &object);
  string what;
  if (!loader.load(&what)) {
    error = where + what;
    return false;
  }
  objects.push_back(std::move(object));
  list_routines(objects.size() - 1);
  return true;
}

void ElfReader::State::list_routines(size_t object_index) {
  const ObjectFile &object = objects[object_index];
  std::vector<std::pair<size_t, size_t>> order; // (section, symbol index)
  for (size_t i = 0; i < object.symbols.size(); ++i) {
    const Symbol &symbol = object.symbols[i];
    if (symbol.type != STT_FUNC || symbol.section == 0)
      continue;
    const Section &section = object.sections[symbol.section];
    if (!section.is_code || symbol.value < section.address ||
        symbol.value >= section.address + section.size)
      continue;
    order.emplace_back(symbol.section, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::pair<size_t, size_t> &a,
                       const std::pair<size_t, size_t> &b) {
                     if (a.first != b.first)
                       return a.first < b.first;
                     return object.symbols[a.second].value <
                            object.symbols[b.second].value;
                   });
  for (const auto &[section_index, symbol_index] : order) {
    const Symbol &symbol = object.symbols[symbol_index];
    const Section &section = object.sections[section_index];
    const std::vector<uint64_t> &starts = object.boundaries[section_index];
    auto next = std::upper_bound(starts.begin(), starts.end(), symbol.value);
    uint64_t end = section.address + section.size;
    if (next != starts.end() && *next < end)
      end = *next;
    if (!has_instructions(section, symbol.value, end))
      continue;
    RoutineEntry entry;
    entry.object = object_index;
    entry.section = section_index;
    entry.name = symbol.name;
    entry.start = symbol.value;
    entry.end = end;
    routines.push_back(std::move(entry));
  }
}

bool is_elf_input(std::string_view bytes) {
  return bytes.substr(0, 4) == "\x7f"
                               "ELF" ||
         bytes.substr(0, 8) == "!<arch>\n";
}

ElfReader::ElfReader(string bytes) : state(std::make_unique<State>()) {
  state->bytes = std::move(bytes);
}

ElfReader::~ElfReader() = default;

bool ElfReader::open() {
  State &s = *state;
  elf_version(EV_CURRENT);
  ElfHandle file(elf_memory(s.bytes.data(), s.bytes.size()));
  if (!file.elf) {
    s.error = "not an ELF file or archive";
    return false;
  }
  bool ok = true;
  if (elf_kind(file.elf) == ELF_K_AR) {
    for (;;) {
      ElfHandle member(elf_begin(-1, ELF_C_READ_MMAP, file.elf));
      if (!member.elf) {
        // Only an archive of no members has no first member.
        if (!s.objects.empty() || s.bytes.size() > 8) {
          s.error = "malformed archive member header";
          ok = false;
        }
        break;
      }
      const Elf_Arhdr *header = elf_getarhdr(member.elf);
      const string name = header && header->ar_name ? header->ar_name : "";
      // The archive's symbol index and long-name table are no objects.
      const bool is_index = name == "/" || name == "//" || name == "/SYM64/";
      if (!is_index && !s.load(member.elf, name)) {
        ok = false;
        break;
      }
      if (elf_next(member.elf) == ELF_C_NULL)
        break;
    }
  } else {
    ok = s.load(file.elf, "");
  }
  if (!ok) {
    s.objects.clear();
    s.routines.clear();
  }
  return ok;
}

const string &ElfReader::error() const { return state->error; }

size_t ElfReader::routine_count() const { return state->routines.size(); }

const string &ElfReader::routine_name(size_t index) const {
  return state->routines[index].name;
}

bool ElfReader::is_alias(size_t index) const {
  if (index == 0)
    return false;
  const RoutineEntry &entry = state->routines[index];
  const RoutineEntry &before = state->routines[index - 1];
  return entry.object == before.object && entry.section == before.section &&
         entry.start == before.start;
}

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

bool names_noreturn_function(const string &name) {
  const size_t at = name.find('@');
  return is_noreturn_function(at == string::npos ? name : name.substr(0, at));
}

} // namespace

namespace {

/// Classifies the instruction that `decoder.current()` holds, at `address`
/// of `entry`'s section, for the graph rules. Returns whether it is an
/// indirect unconditional jump (a jump-table candidate).
bool classify(Decoder &decoder, const ObjectFile &object,
              const RoutineEntry &entry, uint64_t address,
              RoutineInstruction *instruction) {
  const Section &section = object.sections[entry.section];
  const cs_insn &insn = decoder.current();
  const unsigned id = insn.id;
  instruction->kind = RoutineInstruction::Ordinary;
  instruction->has_target = false;
  instruction->target = 0;
  if (is_exit_instruction(id)) {
    instruction->kind = RoutineInstruction::Exit;
    return false;
  }
  const bool jump = is_unconditional_jump(id) || is_conditional_jump(id);
  if (!jump && id != X86_INS_CALL)
    return false;

  const uint64_t offset = address - section.address;
  if (!decoder.decode_detailed(section.bytes + offset, section.size - offset,
                               address))
    return false;
  const cs_x86 &x86 = decoder.x86();
  const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
  uint64_t target = direct ? static_cast<uint64_t>(x86.operands[0].imm) : 0;
  if (!object.code64)
    target &= 0xffffffffu;
  const auto relocated =
      relocations_within(object.relocations[entry.section], offset, insn.size);
  const bool has_relocation = relocated.first != relocated.second;

  if (jump) {
    instruction->kind = is_unconditional_jump(id)
                            ? RoutineInstruction::Jump
                            : RoutineInstruction::ConditionalJump;
    if (direct && !has_relocation) {
      instruction->has_target = true;
      instruction->target = target;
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
  if (!callee.empty() && names_noreturn_function(callee))
    instruction->kind = RoutineInstruction::Exit;
  return false;
}

void set_text(const cs_insn &insn, string *text) {
  text->assign(insn.mnemonic);
  if (insn.op_str[0]) {
    text->push_back(' ');
    text->append(insn.op_str);
  }
}

} // namespace

void ElfReader::read_routine(size_t index, Routine *routine) {
  State &s = *state;
  const RoutineEntry &entry = s.routines[index];
  const ObjectFile &object = s.objects[entry.object];
  const Section &section = object.sections[entry.section];
  Decoder &decoder = s.decoder_for(object);

  routine->name = entry.name;
  routine->address = entry.start;
  routine->address_text = padded_hex(entry.start, object.class64 ? 16 : 8);
  // The instructions are overwritten in place, so that their strings keep
  // their storage from one routine to the next.
  std::vector<RoutineInstruction> &code = routine->instructions;
  size_t count = 0;
  size_t indirect_jumps = 0;
  decode_range(decoder, section, entry.start, entry.end,
               [&](uint64_t address, uint64_t, bool decoded) {
                 if (count == code.size())
                   code.emplace_back();
                 RoutineInstruction &instruction = code[count++];
                 instruction.address = address;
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
                   return;
                 }
                 set_text(decoder.current(), &instruction.text);
                 if (classify(decoder, object, entry, address, &instruction))
                   ++indirect_jumps;
               });
  code.resize(count);
  s.counts.indirect_jumps += indirect_jumps;
  if (indirect_jumps != 0)
    resolve_jump_tables(object, entry, decoder, routine, &s.counts);
}

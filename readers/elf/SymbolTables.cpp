// The ELF loader's symbols: the static symbol table, or the dynamic one when
// the file has none (objdump names addresses after the same), and the names
// at addresses, sorted in the order objdump prefers among the symbols of one
// address.
#include "ObjectLoader.h"

#include <algorithm>
#include <utility>

namespace structure {

namespace elf {

namespace {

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

} // namespace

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

string name_near(const ObjectFile &object, size_t section, uint64_t address) {
  // In an executable or library the target's own section names it.
  if (!object.relocatable)
    for (size_t i = 1; i < object.sections.size(); ++i) {
      const Section &s = object.sections[i];
      if ((s.flags & SHF_ALLOC) != 0 && address >= s.address &&
          address - s.address < s.size) {
        section = i;
        break;
      }
    }
  auto after = std::upper_bound(
      object.names.begin(), object.names.end(), address,
      [](uint64_t a, const NameCandidate &c) { return a < c.address; });
  // The nearest address below of a name of the section, a bounded search
  // (an object file's sections all begin at 0, their names interleave).
  auto it = after;
  for (unsigned steps = 0; it != object.names.begin() && steps < 256; ++steps) {
    --it;
    if (it->section != section)
      continue;
    auto first = std::lower_bound(
        object.names.begin(), it, it->address,
        [](const NameCandidate &c, uint64_t a) { return c.address < a; });
    while (first->section != section)
      ++first;
    string name = first->name;
    if (first->address != address) {
      static const char kDigits[] = "0123456789abcdef";
      string digits;
      for (uint64_t rest = address - first->address; rest != 0; rest >>= 4)
        digits.insert(digits.begin(), kDigits[rest & 15]);
      name += "+0x" + digits;
    }
    return name;
  }
  return string();
}

/// Reads the dynamic symbols (kept for the PLT names) and the symbols that
/// name addresses: the static ones, or the dynamic ones without a static
/// symbol table.
bool ObjectLoader::load_symbol_tables(std::vector<Symbol> *dynamic_symbols,
                                      size_t *dynamic_table) {
  const size_t count = object->sections.size();
  for (size_t i = 1; i < count; ++i) {
    if (object->sections[i].type == SHT_SYMTAB && symbol_table == 0)
      symbol_table = i;
    if (object->sections[i].type == SHT_DYNSYM && *dynamic_table == 0)
      *dynamic_table = i;
  }
  if (*dynamic_table != 0 && !load_symbols(*dynamic_table, dynamic_symbols))
    return false;
  object->has_symbol_table = symbol_table != 0;
  if (symbol_table != 0)
    return load_symbols(symbol_table, &object->symbols);
  object->symbols = *dynamic_symbols;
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
    symbol.size = raw.st_size;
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

} // namespace elf

} // namespace structure

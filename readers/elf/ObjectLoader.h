// The loader of one ELF object: copies out of libelf everything the reader
// needs later (the header's machine and type, the sections, the symbols, the
// relocations of object files, the PLT names of executables and libraries,
// the names at addresses) and checks every offset and size against the
// file, so that nothing later trusts a number of the file that was not
// checked. Its steps live in the files named after what they read:
// ObjectLoader.cpp (header, sections, the FDEs' ranges), SymbolTables.cpp
// (symbols and the names objdump gives addresses), Relocations.cpp,
// PltNames.cpp.
#pragma once

#include "ElfObject.h"

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace structure {

namespace elf {

/// Loads the object `elf` into `*object`; false with `*error` set (one line)
/// when the object is malformed, truncated or not little-endian x86.
bool load_object(Elf *elf, ObjectFile *object, string *error);

/// The name objdump writes for exactly `address` when disassembling
/// `section`, or null when it would write a name with an offset or none.
const string *name_at(const ObjectFile &object, size_t section,
                      uint64_t address);

/// The name objdump writes after a branch target `address` in `section`:
/// the symbol at or before it, with `+0xOFFSET` when before it; empty when
/// no symbol of the section comes before it.
string name_near(const ObjectFile &object, size_t section, uint64_t address);

class ObjectLoader {
public:
  ObjectLoader(Elf *elf, ObjectFile *object) : elf(elf), object(object) {}

  bool load(string *error);

private:
  bool fail(string what);
  // ObjectLoader.cpp
  bool check_header();
  bool load_sections();
  void load_frames();
  // SymbolTables.cpp
  bool load_symbol_tables(std::vector<Symbol> *dynamic_symbols,
                          size_t *dynamic_table);
  bool load_symbols(size_t table, std::vector<Symbol> *symbols);
  void collect_names();
  // Relocations.cpp
  bool load_relocations();
  bool read_relocations(size_t index, GElf_Shdr *header,
                        std::vector<Relocation> *list);
  // PltNames.cpp
  bool load_plt_names(const std::vector<Symbol> &dynamic_symbols,
                      size_t dynamic_table);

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

} // namespace elf

} // namespace structure

// The ELF loader's driver and its first steps: the file header (class, byte
// order, machine, where the section header table lies) and the section
// headers with their names and bytes.
#include "ObjectLoader.h"

#include <utility>

namespace structure {

namespace elf {

bool load_object(Elf *elf, ObjectFile *object, string *error) {
  ObjectLoader loader(elf, object);
  return loader.load(error);
}

bool ObjectLoader::fail(string what) {
  error_text = std::move(what);
  return false;
}

bool ObjectLoader::load(string *error) {
  std::vector<Symbol> dynamic_symbols;
  size_t dynamic_table = 0;
  bool ok = check_header() && load_sections() &&
            load_symbol_tables(&dynamic_symbols, &dynamic_table);
  if (ok) {
    object->relocations.resize(object->sections.size());
    ok = object->relocatable ? load_relocations()
                             : load_plt_names(dynamic_symbols, dynamic_table);
  }
  if (!ok) {
    *error = error_text;
    return false;
  }
  collect_names();
  load_frames();
  return true;
}

/// Reads the FDEs of `.eh_frame`. In an object file their pointers wait for
/// relocations, so only executables and libraries have them.
void ObjectLoader::load_frames() {
  if (object->relocatable)
    return;
  FrameSection frames;
  for (const Section &section : object->sections) {
    if (section.name == ".eh_frame" && section.has_bytes && !frames.bytes) {
      frames.bytes = section.bytes;
      frames.size = section.size;
      frames.address = section.address;
    }
    // The base of data-relative pointers is the GOT, as the unwinder takes
    // it: `.got.plt` where there is one.
    if (section.name == ".got.plt" ||
        (section.name == ".got" && frames.data_base == 0))
      frames.data_base = section.address;
  }
  frames.pointer_size = object->class64 ? 8 : 4;
  if (frames.bytes)
    object->frames = read_frame_ranges(frames);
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
  if ((header.e_type == ET_EXEC || header.e_type == ET_DYN) &&
      header.e_entry != 0)
    object->entry_point = header.e_entry;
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

} // namespace elf

} // namespace structure

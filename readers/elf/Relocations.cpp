// The ELF loader's relocations: the entries of SHT_RELA and SHT_REL
// sections, and, in an object file, the list of each section's relocations
// sorted by offset.
#include "ObjectLoader.h"

#include <algorithm>

namespace structure {

namespace elf {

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

/// Gathers, per section of an object file, the relocations that apply to it
/// through the static symbol table.
bool ObjectLoader::load_relocations() {
  const size_t count = object->sections.size();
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

} // namespace elf

} // namespace structure

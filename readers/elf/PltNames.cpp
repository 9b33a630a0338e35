// The ELF loader's PLT names: in an executable or library, each slot of
// `.plt`, `.plt.sec` and `.plt.got` whose jump goes through a GOT slot that
// a dynamic relocation fills for a symbol is named `SYMBOL@plt`, as objdump
// names it.
#include "Decoder.h"
#include "ObjectLoader.h"

#include <algorithm>
#include <utility>

namespace structure {

namespace elf {

// Works in two passes: the first gathers the GOT slots that dynamic relocations fill, with their
// symbol indices, and the second decodes the PLT sections and looks up the slot each indirect jump
// reads. Names are appended to `plt_names`; false comes only from a relocation section that cannot
// be read.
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
    // A relocation's symbol index counts in the table that `sh_link` names, so one linked to
    // another table would pick wrong names from `dynamic_symbols`.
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
      if (!decoder.decode(section.bytes + offset, section.size - offset,
                          address)) {
        // Bytes that do not decode are stepped over one at a time until decoding succeeds again.
        ++offset;
        continue;
      }
      // Advance before the filters below, since each `continue` relies on it; `address` still
      // holds the jump's own start.
      offset += decoder.length();
      if (decoder.mnemonic() != ZYDIS_MNEMONIC_JMP ||
          decoder.operand_count() != 1)
        continue;
      const Operand operand = decoder.operand(0);
      if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY)
        continue;
      const MemoryOperand &memory = operand.mem;
      if (memory.index != ZYDIS_REGISTER_NONE)
        continue;
      uint64_t slot = 0;
      // RIP-relative operands count from the next instruction: a 6-byte jump at 0x1020 with
      // displacement 0x2fe2 reads slot 0x4008.
      if (memory.base == ZYDIS_REGISTER_RIP)
        slot = address + decoder.length() + memory.disp;
      else if (memory.base == ZYDIS_REGISTER_NONE)
        slot = static_cast<uint64_t>(memory.disp);
      else if (memory.base == ZYDIS_REGISTER_EBX && got_plt != 0)
        slot = got_plt + memory.disp;
      else
        continue;
      // 32-bit addresses wrap at 4 GiB, so the sum's upper half must go before the comparison.
      if (!object->code64)
        slot &= 0xffffffffu;
      // Symbol 0 was left out of `slots`, so this finds the slot's first pair; among duplicates
      // the lowest symbol index wins.
      auto found = std::lower_bound(slots.begin(), slots.end(),
                                    std::make_pair(slot, uint32_t(0)));
      if (found == slots.end() || found->first != slot)
        continue;
      const Symbol &target = dynamic_symbols[found->second];
      NameCandidate name;
      // Rounds down to the slot's start, as the jump need not come first: with 16-byte slots from
      // 0x1020, a jump at 0x1034 names 0x1030.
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

} // namespace elf

} // namespace structure

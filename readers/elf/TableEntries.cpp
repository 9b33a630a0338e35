// Reads a jump table's entries from the section bytes, or in an object file
// from the relocations that apply to them, and checks that each target is
// an instruction the table may lead to.
#include "TableEntries.h"

namespace structure {

namespace elf {
namespace {

// Folds the bytes from the last to the first, so 10 20 00 00 (hex) with size 4 gives 0x2010. It
// checks no bounds: the caller must have shown that `size` bytes are there, and sizes above 8
// would push the high bytes out of the result.
uint64_t read_little_endian(const unsigned char *bytes, unsigned size) {
  uint64_t value = 0;
  // The test reads `i` before the decrement, so the body sees size - 1 down to 0 and the unsigned
  // counter ends the loop without wrapping into it.
  for (unsigned i = size; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// Drops the upper half first, then widens with the sign: 0xfffffff0 becomes -16. Callers cast the
// result back to uint64_t, where adding it wraps around and so subtracts 16.
int64_t sign_extend_32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

} // namespace

// Keeps references to all of its arguments, so the object, the routine, the decoder and the
// address list must outlive this reader.
TableEntries::TableEntries(const ObjectFile &object, const RoutineEntry &entry,
                           Decoder &decoder,
                           const std::vector<uint64_t> &addresses)
    : object(object), entry(entry), section(object.sections[entry.section]),
      decoder(decoder), addresses(addresses) {}

// A true result means only that this is an object file. Failure to find a usable relocation shows
// in `*place`, which keeps the section kNoIndex that data_holds refuses.
bool TableEntries::relocated_place(uint64_t address, unsigned size,
                                   bool pc_relative, Place *place) const {
  if (!object.relocatable)
    return false;
  const uint64_t offset = address - section.address;
  const auto found =
      relocations_within(object.relocations[entry.section], offset, size);
  // An unrelocated operand of an object file names no place.
  *place = {kNoIndex, 0};
  // From here on each early return leaves the kNoIndex place set above, so the caller cannot
  // mistake the operand's raw value for an address.
  if (found.first == found.second)
    return true;
  const Relocation &relocation = *found.first;
  const bool type_fits =
      pc_relative ? relocation.type == kX8664Pc32
                  : (object.code64 ? relocation.type == kX8664Abs32S ||
                                         relocation.type == kX8664Abs32
                                   : relocation.type == kI386Abs32);
  const Symbol &symbol = object.symbols[relocation.symbol];
  // A symbol with section 0 is not defined in a section of this object, so there are no bytes here
  // to read a table from.
  if (!type_fits || symbol.section == 0)
    return true;
  int64_t addend = relocation.addend;
  // Without an explicit addend, the addend is what the relocated field itself holds.
  if (relocation.implicit_addend) {
    // Comparing the offset first keeps the subtraction from wrapping below zero.
    if (relocation.offset > section.size ||
        section.size - relocation.offset < 4)
      return true;
    addend = sign_extend_32(
        read_little_endian(section.bytes + relocation.offset, 4));
  }
  uint64_t value = symbol.value + static_cast<uint64_t>(addend);
  // Relocation offsets count from the section's start, hence the added section address. For a
  // 7-byte instruction at 0x100 with its field at 0x103 this adds 4, which cancels the usual
  // addend of -4 and leaves the symbol's own value.
  if (pc_relative)
    value += address + size - (section.address + relocation.offset);
  *place = {symbol.section, value};
  return true;
}

bool TableEntries::has_relocation(uint64_t address, unsigned size) const {
  if (!object.relocatable)
    return false;
  const auto found = relocations_within(object.relocations[entry.section],
                                        address - section.address, size);
  return found.first != found.second;
}

bool TableEntries::call_target(uint64_t address, unsigned size, uint64_t direct,
                               Place *target) const {
  // Section 0 leaves it to data_holds to find the section by address.
  if (!object.relocatable) {
    *target = {0, direct};
    return true;
  }
  const uint64_t offset = address - section.address;
  const auto found =
      relocations_within(object.relocations[entry.section], offset, size);
  // A call without a relocation already holds its final distance, so it stays within the routine's
  // own section.
  if (found.first == found.second) {
    *target = {entry.section, direct};
    return true;
  }
  const Relocation &relocation = *found.first;
  const Symbol &symbol = object.symbols[relocation.symbol];
  // Only 32-bit relative relocations with the addend in the field are followed; anything else
  // leaves the target unknown, and `*target` untouched.
  if ((relocation.type != kI386Pc32 && relocation.type != kI386Plt32) ||
      symbol.section == 0 || !relocation.implicit_addend ||
      !within(relocation.offset, 4, section.size))
    return false;
  // S + A - P added to the end of the call.
  const int64_t addend =
      sign_extend_32(read_little_endian(section.bytes + relocation.offset, 4));
  // For a 5-byte call at offset 0x10 the field is at 0x11 and the end at 0x15. A stored addend of
  // -4 then gives value - 4 + 0x15 - 0x11, the symbol's value; the mask wraps the sum as 32-bit
  // code does.
  const uint64_t end = offset + size;
  *target = {symbol.section, (symbol.value + static_cast<uint64_t>(addend) +
                              end - relocation.offset) &
                                 0xffffffffu};
  return true;
}

// Decodes with the shared decoder, so whatever instruction it held before the call is gone
// afterwards.
bool TableEntries::is_pc_thunk(const Place &place, unsigned char reg) {
  size_t index = 0;
  if (!data_holds(place, 1, &index) || !object.sections[index].is_code)
    return false;
  const Section &code = object.sections[index];
  uint64_t offset = place.address - code.address;
  // data_holds vouched for one byte only; the decoder is given the rest of the section as its
  // limit.
  if (!decoder.decode(code.bytes + offset, code.size - offset, place.address) ||
      decoder.mnemonic() != ZYDIS_MNEMONIC_MOV || decoder.operand_count() != 2)
    return false;
  // Both operands are taken before the second decode below replaces the instruction they belong
  // to.
  const Operand to = decoder.operand(0);
  const Operand from = decoder.operand(1);
  if (to.type != ZYDIS_OPERAND_TYPE_REGISTER || to.size != 4 ||
      decoder.family(to.reg) != reg || from.type != ZYDIS_OPERAND_TYPE_MEMORY ||
      from.size != 4 || from.mem.base != ZYDIS_REGISTER_ESP ||
      from.mem.index != ZYDIS_REGISTER_NONE || from.mem.disp != 0 ||
      from.mem.segment != ZYDIS_REGISTER_NONE)
    return false;
  offset += decoder.length();
  // The return must follow directly and have no operand, since one with an immediate would also
  // move the stack pointer.
  return offset < code.size &&
         decoder.decode(code.bytes + offset, code.size - offset,
                        code.address + offset) &&
         decoder.mnemonic() == ZYDIS_MNEMONIC_RET &&
         decoder.operand_count() == 0;
}

bool TableEntries::got_address(uint64_t address, unsigned size,
                               uint64_t returned, uint64_t imm,
                               Got *got) const {
  if (!object.relocatable) {
    *got = {false, (returned + imm) & 0xffffffffu};
    return true;
  }
  const auto found = relocations_within(object.relocations[entry.section],
                                        address - section.address, size);
  // The immediate alone does not give the table's address in an object file, so a missing
  // relocation is a failure here, unlike in call_target.
  if (found.first == found.second)
    return false;
  const Relocation &relocation = *found.first;
  const Symbol &symbol = object.symbols[relocation.symbol];
  if (relocation.type != kI386GotPc || symbol.name != "_GLOBAL_OFFSET_TABLE_" ||
      !relocation.implicit_addend ||
      !within(relocation.offset, 4, section.size))
    return false;
  // R + GOT + A - P is GOT when A is P - R.
  const uint64_t addend =
      read_little_endian(section.bytes + relocation.offset, 4);
  const uint64_t place = section.address + relocation.offset;
  // With a return address of 0x5 and the immediate's field at 0x7, the stored addend must be 2.
  // Any other value would make the sum a fixed distance away from the table, which Got's symbolic
  // form does not express.
  if (((place - returned) & 0xffffffffu) != addend)
    return false;
  *got = {true, 0};
  return true;
}

bool TableEntries::got_relative_place(uint64_t address, unsigned size,
                                      const Got &got, uint64_t disp,
                                      Place *place) const {
  // The sum wraps at 32 bits, so a displacement of 0xfffffff0 reaches 16 bytes below the table:
  // 0x3000 gives 0x2ff0.
  if (!got.symbolic) {
    *place = {0, (got.address + disp) & 0xffffffffu};
    return true;
  }
  const auto found = relocations_within(object.relocations[entry.section],
                                        address - section.address, size);
  if (found.first == found.second)
    return false;
  const Relocation &relocation = *found.first;
  const Symbol &symbol = object.symbols[relocation.symbol];
  if (relocation.type != kI386GotOff || symbol.section == 0 ||
      !relocation.implicit_addend ||
      !within(relocation.offset, 4, section.size))
    return false;
  // G + (S + A - GOT) is S + A.
  const int64_t addend =
      sign_extend_32(read_little_endian(section.bytes + relocation.offset, 4));
  *place = {symbol.section, symbol.value + static_cast<uint64_t>(addend)};
  return true;
}

/// Whether `size` bytes at `place` lie in the data of one section; sets
/// `*section_index` to it. Section 0 of a place in an executable or library
/// means "found by address".
bool TableEntries::data_holds(const Place &place, uint64_t size,
                              size_t *section_index) const {
  if (place.section == kNoIndex)
    return false;
  auto holds = [&](const Section &s) {
    // The lower bound is tested first, so that the difference passed on cannot wrap.
    return s.has_bytes && place.address >= s.address &&
           within(place.address - s.address, size, s.size);
  };
  if (object.relocatable) {
    // Sections of an object file share addresses, so the place must name its section; searching by
    // address could pick the wrong one.
    if (place.section == 0 || place.section >= object.sections.size() ||
        !holds(object.sections[place.section]))
      return false;
    *section_index = place.section;
    return true;
  }
  // Here the place's section is not consulted, and the first loaded section that holds the whole
  // range wins.
  for (size_t i = 1; i < object.sections.size(); ++i) {
    const Section &s = object.sections[i];
    if ((s.flags & SHF_ALLOC) != 0 && s.type != SHT_NOBITS && holds(s)) {
      *section_index = i;
      return true;
    }
  }
  return false;
}

/// Entry `k` of the table: where it sends control.
bool TableEntries::read_entry(const Table &table, uint64_t k,
                              Place *target) const {
  // The entry size is both the stride and the width read, so entries are packed without gaps.
  const uint64_t at = table.base.address + k * table.entry_size;
  size_t index = 0;
  if (!data_holds({table.base.section, at}, table.entry_size, &index))
    return false;
  const Section &data = object.sections[index];
  const uint64_t value =
      read_little_endian(data.bytes + (at - data.address), table.entry_size);
  if (object.relocatable) {
    const std::vector<Relocation> &list = object.relocations[index];
    const auto found = relocations_within(list, at - data.address, 1);
    if (found.first != found.second) {
      const Relocation &relocation = *found.first;
      // A relocation that does not start exactly at the entry would patch only part of it, so the
      // value cannot be trusted as a target.
      if (relocation.offset != at - data.address)
        return false;
      const Symbol &symbol = object.symbols[relocation.symbol];
      if (symbol.section == 0)
        return false;
      const int64_t addend = relocation.implicit_addend ? sign_extend_32(value)
                                                        : relocation.addend;
      uint64_t address = symbol.value + static_cast<uint64_t>(addend);
      if (table.got_relative) {
        // G + (S + A - GOT) is S + A.
        if (relocation.type != kI386GotOff)
          return false;
      } else if (table.relative) {
        // S + A - P added to the base T: S + A - 4k.
        if (relocation.type != kX8664Pc32)
          return false;
        // Entry 2 of a table of 4-byte entries, against a symbol of value 0 with addend 0x38,
        // leads to 0x38 - 8 = 0x30.
        address -= k * table.entry_size;
      } else if (relocation.type !=
                 (object.code64 ? kX8664Abs64 : kI386Abs32)) {
        return false;
      }
      *target = {symbol.section, address};
      return true;
    }
    // Without a relocation only an offset within the table's own section
    // means something.
    if (!table.relative)
      return false;
    *target = {index, table.base.address +
                          static_cast<uint64_t>(sign_extend_32(value))};
    return true;
  }
  // A relative entry is signed: base 0x2000 with 0xfffff000 leads to 0x1000. A GOT-relative one is
  // added unextended and comes out the same once the mask below cuts it to 32 bits.
  uint64_t address =
      table.got_relative ? table.got.address + value
      : table.relative
          ? table.base.address + static_cast<uint64_t>(sign_extend_32(value))
          : value;
  if (!object.code64)
    address &= 0xffffffffu;
  *target = {0, address};
  return true;
}

/// Whether a decoder sweep of the code around `place` (outside the routine)
/// begins an instruction there.
bool TableEntries::on_instruction_boundary(const Place &place) {
  size_t index = 0;
  if (!data_holds(place, 1, &index) || !object.sections[index].is_code)
    return false;
  return object.code_boundaries->holds(object, index, place.address, decoder);
}

/// Whether `target` is an instruction of the routine.
bool TableEntries::inside_routine(const Place &target) const {
  const bool same_section =
      !object.relocatable || target.section == entry.section;
  return same_section && target.address >= entry.start &&
         target.address < entry.end &&
         std::binary_search(addresses.begin(), addresses.end(), target.address);
}

Outcome TableEntries::read_targets(Table *table) {
  if (table->entries == 0 || table->entries > kMaxTableEntries)
    return BadTable;
  size_t ignored = 0;
  if (!table->width_bound &&
      !data_holds(table->base, table->entries * table->entry_size, &ignored))
    return BadTable;
  for (uint64_t k = 0; k < table->entries; ++k) {
    Place target;
    if (table->width_bound) {
      // The table ends where its entries stop leading into the routine.
      if (!read_entry(*table, k, &target) || !inside_routine(target)) {
        if (k < 2)
          return BadTarget;
        table->entries = k;
        break;
      }
    } else if (!read_entry(*table, k, &target)) {
      return BadTable;
    }
    const bool same_section =
        !object.relocatable || target.section == entry.section;
    if (same_section && target.address >= entry.start &&
        target.address < entry.end) {
      auto at =
          std::lower_bound(addresses.begin(), addresses.end(), target.address);
      if (at == addresses.end() || *at != target.address)
        return BadTarget;
      table->targets.push_back(target.address);
      table->entered.push_back(static_cast<size_t>(at - addresses.begin()));
      continue;
    }
    if (!on_instruction_boundary(target))
      return BadTarget;
    // Outside the routine: an address no instruction of it has.
    table->targets.push_back(same_section ? target.address : kNoAddress);
  }
  return Resolved;
}

} // namespace elf

} // namespace structure

// Walks every compilation unit's DIE tree with an explicit stack (the tree's
// depth is the file's to choose) and keeps the names of the subprograms
// that never return.
#include "DebugNames.h"

#include <dwarf.h>
#include <elfutils/libdw.h>

namespace structure {

namespace elf {

namespace {

/// The name calls use for the subprogram `die`, or null.
const char *subprogram_name(Dwarf_Die *die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attribute) ||
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attribute))
    if (const char *name = dwarf_formstring(&attribute))
      return name;
  return dwarf_diename(die);
}

void collect_from_unit(Dwarf_Die *unit, std::vector<std::string> *names) {
  std::vector<Dwarf_Die> stack;
  Dwarf_Die child;
  if (dwarf_child(unit, &child) == 0)
    stack.push_back(child);
  while (!stack.empty()) {
    Dwarf_Die die = stack.back();
    stack.pop_back();
    Dwarf_Die sibling;
    if (dwarf_siblingof(&die, &sibling) == 0)
      stack.push_back(sibling);
    const int tag = dwarf_tag(&die);
    if (tag == DW_TAG_subprogram &&
        dwarf_hasattr_integrate(&die, DW_AT_noreturn)) {
      if (const char *name = subprogram_name(&die))
        if (*name != '\0')
          names->push_back(name);
    }
    // Functions are declared in namespaces, classes and structures too.
    if ((tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
         tag == DW_TAG_structure_type || tag == DW_TAG_subprogram ||
         tag == DW_TAG_lexical_block) &&
        dwarf_child(&die, &child) == 0)
      stack.push_back(child);
  }
}

} // namespace

void collect_noreturn_names(Elf *elf, std::vector<std::string> *names) {
  Dwarf *dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
  if (dwarf == nullptr)
    return;
  Dwarf_Off offset = 0;
  Dwarf_Off next = 0;
  size_t header_size = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr,
                      nullptr) == 0) {
    Dwarf_Die unit;
    if (dwarf_offdie(dwarf, offset + header_size, &unit) != nullptr)
      collect_from_unit(&unit, names);
    if (next <= offset)
      break;
    offset = next;
  }
  dwarf_end(dwarf);
}

} // namespace elf

} // namespace structure

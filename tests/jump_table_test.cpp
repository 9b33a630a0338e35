// What the ELF reader says of each jump table it resolves in the checked-in
// switch objects: the switch's index, the case value of each table position
// where the instructions prove it, and the bound check's out-of-range
// target.
#include "ElfReader.h"
#include "Routine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace structure;

namespace {

struct Expected {
  const char *object;
  const char *routine;
  const char *index;
  bool values_known;
  int64_t offset;
  /// The out-of-range target, or -1 when the check names none (its jump
  /// leaves the section through a relocation, or there is no `cmp`).
  int64_t default_target;
};

/// The resolved tables of every routine of `path`, in order.
std::vector<std::pair<std::string, RoutineInstruction>>
resolved_tables(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  ElfReader reader(std::string(std::istreambuf_iterator<char>(file), {}));
  std::vector<std::pair<std::string, RoutineInstruction>> tables;
  if (!reader.open())
    return tables;
  Routine routine;
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    reader.read_routine(i, &routine);
    for (const RoutineInstruction &instruction : routine.instructions)
      if (!instruction.table_targets.empty())
        tables.emplace_back(routine.name, instruction);
  }
  return tables;
}

TEST(JumpTables, IndexCaseValuesAndDefault) {
  // dense/repeated/copied: `cmp edi, N` on the argument as the routine got
  // it; widened: `cmp dil, 5`; looped: `sub eax, 0x61` before `cmp al, 5`
  // (the cases are 'a'...); byfield compares the memory it then loads the
  // index from, so its cases are the values held there; masked
  // is bounded by `and`, which proves no case value. The defaults of dense,
  // repeated and widened lie in .text.unlikely, through a relocation.
  const Expected expected[] = {
      {"switches-nopic.o", "dense", "edi", true, 0, -1},
      {"switches-nopic.o", "repeated", "edi", true, 0, -1},
      {"switches-nopic.o", "widened", "dil", true, 0, -1},
      {"switches-nopic.o", "copied", "edi", true, 0, 0x2aa},
      {"switches-nopic.o", "byfield", "BYTE PTR [rdi]", true, 0, -1},
      {"switches-nopic.o", "looped", "al", true, 0x61, 0x3e5},
      {"switches-nopic.o", "masked", "edi", false, 0, -1},
      {"switches-pic.o", "dense", "edi", true, 0, -1},
      {"switches-pic.o", "repeated", "edi", true, 0, -1},
      {"switches-pic.o", "widened", "dil", true, 0, -1},
      {"switches-pic.o", "copied", "edi", true, 0, 0x2ba},
      {"switches-pic.o", "byfield", "BYTE PTR [rdi]", true, 0, -1},
      {"switches-pic.o", "looped", "al", true, 0x61, 0x3f5},
      {"switches-pic.o", "masked", "edi", false, 0, -1},
      {"switches-x86.o", "dense", "eax", true, 0, -1},
      {"switches-x86.o", "repeated", "eax", true, 0, -1},
      {"switches-x86.o", "widened", "al", true, 0, -1},
      {"switches-x86.o", "copied", "ebx", true, 0, 0x2b4},
      {"switches-x86.o", "byfield", "BYTE PTR [ebx]", true, 0, -1},
      {"switches-x86.o", "looped", "al", true, 0x61, 0x43d},
      {"switches-x86.o", "masked", "eax", false, 0, -1},
      // Unoptimised: the argument is stored, then compared in memory.
      {"switches-O0-pic.o", "dense", "DWORD PTR [rbp-0x4]", true, 0, 0x9f},
      {"switches-O0-pic.o", "repeated", "DWORD PTR [rbp-0x4]", true, 0, 0x118},
      {"switches-O0-pic.o", "widened", "eax", true, 0, 0x1ad},
      {"switches-O0-pic.o", "copied", "eax", true, 0, 0x267},
      {"switches-O0-pic.o", "byfield", "eax", true, 0, 0x31d},
      {"switches-O0-pic.o", "looped", "eax", true, 0x61, 0x3c7},
      {"switches-O0-pic.o", "masked", "eax", false, 0, -1},
      // The sum taken in the register that holds the global offset table
      // (leaf), a switch reached through another's table (nested), a field
      // compared in memory (by_type).
      {"nested-O0-x86-pic.o", "leaf", "edx", true, 3, 0x57},
      {"nested-O0-x86-pic.o", "nested", "DWORD PTR [ebp+0x8]", true, 0, 0x105},
      {"nested-O0-x86-pic.o", "nested", "DWORD PTR [ebp+0xc]", true, 0, 0xc4},
      {"nested-O0-x86-pic.o", "by_type", "eax", true, 0, 0x1d1},
      // A copy of the table's base (mov edx, ebx); the inner check compares
      // the argument's stack slot, then loads it.
      {"nested-O1-x86-pic.o", "leaf", "eax", true, 3, 0x44},
      {"nested-O1-x86-pic.o", "nested", "eax", true, 0, 0xd4},
      {"nested-O1-x86-pic.o", "nested", "DWORD PTR [esp+0x14]", true, 0, 0x72},
      {"nested-O1-x86-pic.o", "by_type", "DWORD PTR [eax+0x4]", true, 0, 0x19a},
      // The index goes through a stack slot after `sub R, N` checked it.
      {"nested-clang-O0-pic.o", "leaf", "eax", true, 3, 0x84},
      {"nested-clang-O0-pic.o", "nested", "rax", true, 0, 0x172},
      {"nested-clang-O0-pic.o", "nested", "rax", true, 0, 0x124},
      {"nested-clang-O0-pic.o", "by_type", "rax", true, 0, 0x265},
      {"nested-clang-O0-nopic.o", "leaf", "eax", true, 3, 0x7e},
      {"nested-clang-O0-nopic.o", "nested", "rax", true, 0, 0x166},
      {"nested-clang-O0-nopic.o", "nested", "rax", true, 0, 0x118},
      {"nested-clang-O0-nopic.o", "by_type", "rax", true, 0, 0x24f},
      // The table's base goes through a stack slot too.
      {"nested-clang-O0-x86-pic.o", "leaf", "eax", true, 3, 0x8f},
      {"nested-clang-O0-x86-pic.o", "nested", "eax", true, 0, 0x195},
      {"nested-clang-O0-x86-pic.o", "nested", "eax", true, 0, 0x138},
      {"nested-clang-O0-x86-pic.o", "by_type", "eax", true, 0, 0x2b3},
  };
  std::string object;
  std::vector<std::pair<std::string, RoutineInstruction>> tables;
  std::size_t next = 0;
  for (const Expected &e : expected) {
    if (object != e.object) {
      if (!object.empty()) {
        EXPECT_EQ(next, tables.size()) << object << ": more tables";
      }
      object = e.object;
      tables = resolved_tables(STRUCTURE_TEST_DIR "/elf/" + object);
      next = 0;
    }
    SCOPED_TRACE(object + " " + e.routine);
    ASSERT_LT(next, tables.size());
    const auto &[name, jump] = tables[next++];
    EXPECT_EQ(name, e.routine);
    EXPECT_EQ(jump.table_index, e.index);
    EXPECT_EQ(jump.table_values_known, e.values_known);
    EXPECT_EQ(jump.table_value_offset, e.offset);
    EXPECT_EQ(jump.has_table_default, e.default_target >= 0);
    if (e.default_target >= 0) {
      EXPECT_EQ(jump.table_default, static_cast<uint64_t>(e.default_target));
    }
  }
  EXPECT_EQ(next, tables.size()) << object << ": more tables";
}

} // namespace

// Resolves the jump tables of a decoded routine.
//
// An indirect `jmp` is matched against the forms compilers emit for a
// `switch` (TableForms), looking back from the jump along a path: within its
// block, then into the block before it whenever a block has exactly one
// predecessor, in the graph of the routine without any table resolved
// (LookBack). The number of entries comes from the bound check before the
// index is used (IndexBound). Entries are read from the section bytes, or in
// an object file from the relocations that apply to them (TableEntries). A
// table is given up when its targets are not instruction addresses of the
// routine (or, outside it, instruction boundaries of the code they lie in),
// or when a case arm would enter the path between the bound check and the
// jump, which the bound then no longer guards.
#include "IndexBound.h"
#include "LookBack.h"
#include "TableEntries.h"
#include "TableForms.h"

#include <set>

namespace elf {
namespace {

/// The outcome of each indirect jump, counted.
void count(Outcome outcome, JumpTableCounts *counts) {
  switch (outcome) {
  case Resolved:
    break;
  case NoForm:
    ++counts->no_form;
    break;
  case NoBound:
    ++counts->no_bound;
    break;
  case BadTable:
    ++counts->bad_table;
    break;
  case BadTarget:
    ++counts->bad_target;
    break;
  }
}

/// Gives `instruction` what `table` resolved.
void record(Table &table, RoutineInstruction *instruction) {
  instruction->table_targets = std::move(table.targets);
  instruction->table_index = std::move(table.index);
  instruction->table_values_known = table.values_known;
  instruction->table_value_offset = table.value_offset;
  instruction->has_table_default = table.has_default;
  instruction->table_default = table.default_target;
}

} // namespace

void resolve_jump_tables(const ObjectFile &object, const RoutineEntry &entry,
                         Decoder &decoder, Routine *routine,
                         JumpTableCounts *counts) {
  std::vector<RoutineInstruction> &code = routine->instructions;
  LookBack back(object, object.sections[entry.section], decoder, *routine);
  IndexBound bound(back, *routine);
  TableEntries entries(object, entry, decoder, back.addresses());
  TableForms forms(object, back, bound, entries);
  std::vector<Table> tables;
  for (size_t i = 0; i < code.size(); ++i) {
    const RoutineInstruction &instruction = code[i];
    if (instruction.kind != RoutineInstruction::Jump || instruction.has_target)
      continue;
    const Facts &jump = back.facts(i);
    if (!jump.decoded || jump.op_count != 1 ||
        jump.op[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
      continue;
    Table table;
    Outcome outcome = forms.match(i, &table);
    if (outcome == Resolved)
      outcome = entries.read_targets(&table);
    count(outcome, counts);
    if (outcome == Resolved)
      tables.push_back(std::move(table));
  }
  // A case arm that enters the instructions a bound check guards makes
  // that check no bound for the jump.
  std::set<size_t> entered;
  for (const Table &table : tables)
    entered.insert(table.entered.begin(), table.entered.end());
  for (Table &table : tables) {
    bool guarded = true;
    for (size_t index : table.guarded)
      if (entered.count(index) != 0)
        guarded = false;
    if (!guarded) {
      ++counts->entered_path;
      continue;
    }
    ++counts->resolved;
    record(table, &code[table.jump]);
  }
}

} // namespace elf

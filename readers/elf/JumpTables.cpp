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

#include <map>
#include <set>

namespace structure {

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

/// Rounds of matching at most: a switch nested this deep in others whose
/// tables lead to it.
constexpr unsigned kMaxTableRounds = 8;

/// Gives `instruction` what `table` resolved.
void record(Table &table, RoutineInstruction *instruction) {
  instruction->table_targets = std::move(table.targets);
  instruction->table_index = std::move(table.index);
  instruction->table_values_known = table.values_known;
  instruction->table_value_offset = table.value_offset;
  instruction->has_table_default = table.has_default;
  instruction->table_default = table.default_target;
}

/// The tables of the jumps `jumps` of `routine` that match a form, whose
/// entries are read, in the graph with the tables recorded so far; the
/// outcome of each jump in `*outcomes`.
std::vector<Table> match_tables(const ObjectFile &object,
                                const RoutineEntry &entry, Decoder &decoder,
                                const Routine &routine,
                                const std::vector<size_t> &jumps,
                                std::map<size_t, Outcome> *outcomes) {
  LookBack back(object, object.sections[entry.section], decoder, routine);
  IndexBound bound(back, routine);
  TableEntries entries(object, entry, decoder, back.addresses());
  TableForms forms(object, back, bound, entries);
  std::vector<Table> tables;
  for (size_t i : jumps) {
    Table table;
    Outcome outcome = forms.match(i, &table);
    if (outcome == Resolved)
      outcome = entries.read_targets(&table);
    (*outcomes)[i] = outcome;
    if (outcome == Resolved)
      tables.push_back(std::move(table));
  }
  return tables;
}

/// Whether a case arm of `tables` or `entered` enters the instructions
/// that the bound check of `table` guards.
bool guard_entered(const Table &table, const std::set<size_t> &entered) {
  for (size_t index : table.guarded)
    if (entered.count(index) != 0)
      return true;
  return false;
}

} // namespace

// A jump whose path is reached only through a resolved table (the inner
// switch of a nested one) is matched again in the graph that has the
// table's edges, as long as a round resolves more. A later round is given
// up whole when one of its case arms enters what an earlier table's check
// guards, so that earlier tables never change.
void resolve_jump_tables(const ObjectFile &object, const RoutineEntry &entry,
                         Decoder &decoder, Routine *routine,
                         JumpTableCounts *counts) {
  std::vector<RoutineInstruction> &code = routine->instructions;
  std::vector<size_t> jumps;
  {
    LookBack back(object, object.sections[entry.section], decoder, *routine);
    for (size_t i = 0; i < code.size(); ++i) {
      const RoutineInstruction &instruction = code[i];
      if (instruction.kind != RoutineInstruction::Jump ||
          instruction.has_target)
        continue;
      const Facts &jump = back.facts(i);
      if (jump.decoded && jump.op_count == 1 &&
          jump.op[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        jumps.push_back(i);
    }
  }
  std::map<size_t, Outcome> outcomes;
  std::set<size_t> entered_guard;
  std::set<size_t> entered;
  std::vector<Table> recorded;
  for (unsigned round = 0; round < kMaxTableRounds && !jumps.empty(); ++round) {
    std::map<size_t, Outcome> tried;
    std::vector<Table> tables =
        match_tables(object, entry, decoder, *routine, jumps, &tried);
    std::set<size_t> all = entered;
    for (const Table &table : tables)
      all.insert(table.entered.begin(), table.entered.end());
    if (round > 0) {
      bool earlier_kept = true;
      for (const Table &table : recorded)
        if (guard_entered(table, all))
          earlier_kept = false;
      if (!earlier_kept)
        break;
    }
    std::vector<Table> kept;
    for (Table &table : tables) {
      if (guard_entered(table, all)) {
        if (round == 0)
          entered_guard.insert(table.jump);
        continue;
      }
      kept.push_back(std::move(table));
    }
    if (round == 0)
      outcomes = tried;
    if (kept.empty())
      break;
    for (Table &table : kept) {
      outcomes[table.jump] = Resolved;
      entered.insert(table.entered.begin(), table.entered.end());
      Table copy = table;
      record(copy, &code[table.jump]);
      recorded.push_back(std::move(table));
    }
    // Try again the jumps that found no form or no bound.
    std::vector<size_t> left;
    for (size_t i : jumps) {
      const Outcome outcome = outcomes[i];
      if (outcome == NoForm || outcome == NoBound)
        left.push_back(i);
    }
    jumps.swap(left);
  }
  for (const auto &jump : outcomes) {
    if (entered_guard.count(jump.first) != 0)
      ++counts->entered_path;
    else if (jump.second == Resolved)
      ++counts->resolved;
    else
      count(jump.second, counts);
  }
}

} // namespace elf

} // namespace structure

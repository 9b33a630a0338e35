// The code view built from a finished structural analysis: the region tree
// turned into statements (`CodeView.h`), beside the region tree itself.
//
// Regions become statements in the order control flows through their
// members; loops become `while`, `do-while` or `loop` by where their test
// is; every branch the regions do not express becomes a `break`,
// `continue`, `return` or `goto`; code that only given-up branches reach
// (the fragments) is placed after the routine's own code. The builder reads
// only the graph and the analysis: what the instructions say (condition
// texts, jump tables) comes from the caller through `CodeFacts`.
#pragma once

#include "CodeView.h"
#include "StructuralAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

/// What a multi-way jump's table says.
struct CodeSwitchFacts {
  /// The index register as the input writes it; empty when not known.
  std::string index;
  /// (successor block id, case value) pairs, any order; empty when the
  /// values are not known.
  std::vector<std::pair<uint32_t, int64_t>> values;
  /// The successor that stands for values out of the table's range.
  bool has_default = false;
  uint32_t default_to = 0;
  /// The successor of every table position, in table order.
  std::vector<uint32_t> positions;
};

/// What the two-way jump that ends a block compares: one value with a
/// constant (see `CodeFacts::value_test`).
struct CodeValueTest {
  /// The block holds nothing but an unconditional jump; nothing else is
  /// set.
  bool passes_through = false;
  /// The compared value: what the place `name` (a register family or a
  /// memory operand, as a key) held when the block was entered, or with
  /// `local` set a value the block computed, plus `add`; at `width` bytes.
  std::string name;
  bool local = false;
  int64_t add = 0;
  unsigned width = 0;
  /// The block leaves for `to` when the compared value stands in
  /// `relation` to `constant` (read at the compared width).
  enum Relation {
    Equal,
    NotEqual,
    Below,
    BelowEqual,
    Above,
    AboveEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual
  };
  Relation relation = Equal;
  uint64_t constant = 0;
  uint32_t to = 0;
  /// The flags come from the block's only predecessor, and `name` is what
  /// that predecessor was entered with.
  bool flags_from_predecessor = false;
  /// The block only copies values, adds constants to them and tests.
  bool only_test = false;
  /// A place the block writes, with what it holds at the block's end
  /// (`local`: a value not known).
  struct Written {
    std::string place;
    std::string name;
    bool local = false;
    int64_t add = 0;
  };
  std::vector<Written> written;
  /// The text of place keys, at a width: `edi` for a register family at 4.
  std::string (*place_text)(const std::string &key, unsigned width) = nullptr;
};

/// The caller's knowledge of a routine's instructions, by block id.
class CodeFacts {
public:
  virtual ~CodeFacts() = default;
  /// The condition under which `block` leaves for its successor `to`.
  virtual std::string condition(uint32_t block, uint32_t to) const = 0;
  /// Whether `block` ends in a multi-way jump (a jump table); fills `*facts`
  /// when it does.
  virtual bool switch_facts(uint32_t block, CodeSwitchFacts *facts) const = 0;
  /// Whether the two-way jump of `block` compares one value with a
  /// constant (or the block only jumps); fills `*test` when it does.
  virtual bool value_test(uint32_t, CodeValueTest *) const { return false; }
  /// How `block` leaves the routine when its edge to exit is taken: fills
  /// `*exit` and `*target` (see `CodeStatement::Exit`) and returns true,
  /// or false when it is not known.
  virtual bool exit_facts(uint32_t /*block*/, CodeStatement::Exit * /*exit*/,
                          std::string * /*target*/) const {
    return false;
  }
  /// Whether exit is `block`'s only successor.
  virtual bool leaves_only_for_exit(uint32_t /*block*/) const { return false; }
};

/// Counts of one code view, for measuring it.
struct CodeViewCounts {
  /// `goto` statements, and those in the routine's own code (not in the
  /// cut-off code placed after it).
  std::size_t gotos = 0;
  std::size_t own_gotos = 0;
  /// Gotos from a case into another case of the same switch (a case body
  /// leaves its switch, so falling into the next case is a goto).
  std::size_t case_gotos = 0;
  /// The routine's unstructured branches.
  std::size_t unstructured = 0;
  /// The most gotos the view may need: the routine's unstructured
  /// branches, the branches from each piece of code placed after the
  /// routine's own (cut-off code) into other code, and those given up
  /// inside such a piece.
  std::size_t goto_bound = 0;
};

/// The code view of the routine that `analysis` analysed (after a
/// successful `run`). Set the analysis's `reduce_cut_off_code` before the
/// run so that cut-off code is placed with its structure. `facts` may be
/// null: leaves then have empty texts and no multi-way jump has values.
/// Fills `*counts` when given.
CodeProgram build_code_view(const StructuralAnalysis &analysis,
                            const CodeFacts *facts,
                            CodeViewCounts *counts = nullptr);

} // namespace analysis

} // namespace structure

// The code view of a routine as data: a statement tree that runs the blocks
// of the routine's control-flow graph in the order the graph allows.
//
// Blocks are named by their id in the graph (entry 0, exit 1). Every block
// the entry reaches, entry and exit aside, is placed exactly once: by a
// `Statement::Block` statement, by a test leaf with `runs` set, or by a
// switch's `dispatch`. A copy
// (`copy` set) runs a placed block at a second place; a `Goto` names the
// placement, never a copy.
//
// Semantics, which the tests check by running the tree against walks of the
// graph:
// - Block: runs the block. Return: ends the routine, after running its block
//   when it has one (a block whose only successor is exit).
// - If: evaluates the test; runs `then_body` when true, else `else_body`.
// - While: evaluates the test; leaves when false; runs the body; again.
//   DoWhile: runs the body; evaluates the test; leaves when false; again.
//   Loop: runs the body for ever; left by break, return or goto.
// - Switch: `block`, already run, ends in a multi-way jump; while the
//   successor taken is one of `dispatch`, that block runs; then the case
//   whose `to` is the successor taken runs, else the default. A case body
//   ends by leaving the switch.
// - Break leaves the innermost loop or switch; Continue goes to the next
//   iteration of the innermost loop (for While and DoWhile, its test); Goto
//   continues at the statement that places `block`.
// - A test leaf is true when `block`, at its last run, left for `to`; with
//   `runs` set, evaluating the leaf first runs `block`. And and Or evaluate
//   their operands left to right and stop at the first false, resp. true.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

/// A condition: a leaf that names one branch of one block, or a
/// combination of conditions.
struct CodeTest {
  enum Kind { Leaf, And, Or, Not };
  Kind kind = Leaf;
  /// Leaf: the block whose branch is tested, and the successor that makes
  /// the leaf true.
  uint32_t block = 0;
  uint32_t to = 0;
  /// Leaf: evaluating the leaf runs `block` first (the block is placed here,
  /// unless `copy` is set: then it runs a copy of a block placed elsewhere).
  bool runs = false;
  bool copy = false;
  /// Leaf: the condition as text (`eax == 1`), from the block's
  /// instructions; empty when the graph came without instructions.
  std::string text;
  /// And, Or: the operands, two or more; Not: the one operand.
  std::vector<CodeTest> tests;
};

struct CodeStatement;
using CodeBlockList = std::vector<CodeStatement>;

/// One arm of a switch: taken when the switch block leaves for `to`.
struct CodeCase {
  uint32_t to = 0;
  /// The case values, ascending; empty when they are not known.
  std::vector<int64_t> values;
  CodeBlockList body;
};

/// One statement of the code view.
struct CodeStatement {
  enum Kind {
    Block,
    If,
    While,
    DoWhile,
    Loop,
    Switch,
    Break,
    Continue,
    Goto,
    Return
  };
  Kind kind = Block;
  /// Block, Switch, Goto: the block; Return: the block it runs first when
  /// `has_block`.
  uint32_t block = 0;
  bool has_block = false;
  /// Return: how the routine is left. `Returns` is a return to the caller
  /// (a `ret`, or a listing's fall into exit); the others name how control
  /// leaves instead, with `target` the place (`free`, `foo+0x10`, `*rax`,
  /// the trap's mnemonic) when known. All end the routine as a return
  /// does.
  enum Exit {
    Returns,
    /// A jump to the start of another function.
    TailCall,
    /// A jump into another function (an offset, or its `.cold` part).
    JumpInto,
    /// A jump through a register or memory whose targets are not known.
    ComputedJump,
    /// A call that does not return.
    NoReturnCall,
    /// An instruction that stops the routine (`ud2`, `hlt`).
    Trap,
    /// The last instruction lets control run past the routine's end.
    FallsOff,
  };
  Exit exit = Returns;
  std::string target;
  /// Block: this runs a copy of a block placed elsewhere. A Return's block
  /// is always placed elsewhere too (a return repeats a shared epilogue).
  bool copy = false;
  /// Switch: the index register as the input writes it (`eax`), empty when
  /// not known.
  std::string index;
  /// Switch: the value the case values are values of, as text (`edi + 3`:
  /// the register after the switch block, plus what the block took off);
  /// empty when not known.
  std::string expression;
  /// Switch: how the multi-way choice was found: one jump table, a
  /// decision tree of comparisons, a chain of equality tests, or a tree
  /// whose leaves include tables.
  enum Form { Table, Tree, Chain, Clustered };
  Form form = Table;
  /// Switch: the blocks after `block` that the choice runs (the tests of a
  /// tree, the jump of a table behind its bound check), ascending; the case
  /// is chosen by the successor the last of them left for.
  std::vector<uint32_t> dispatch;
  /// Switch: the case values are read signed (else unsigned) at
  /// `value_width` bytes (0: not known, signed).
  bool values_signed = true;
  unsigned value_width = 0;
  /// If, While, DoWhile: the condition.
  CodeTest test;
  /// If: the arms (`else_body` may be empty). While, DoWhile, Loop: the
  /// body.
  CodeBlockList then_body;
  CodeBlockList else_body;
  CodeBlockList body;
  /// Switch: the cases, ordered by their smallest value (by successor when
  /// no values are known); the default, when `has_default`.
  std::vector<CodeCase> cases;
  bool has_default = false;
  CodeCase default_case;
};

/// The code view of one routine. Moves, never copies; its destructor takes
/// the tree apart without recursion, so no depth of nesting exhausts the
/// stack.
struct CodeProgram {
  CodeBlockList statements;

  CodeProgram() = default;
  CodeProgram(CodeProgram &&) = default;
  CodeProgram &operator=(CodeProgram &&other) {
    clear();
    statements = std::move(other.statements);
    return *this;
  }
  CodeProgram(const CodeProgram &) = delete;
  CodeProgram &operator=(const CodeProgram &) = delete;
  ~CodeProgram() { clear(); }

  /// Empties the program without recursion: each list gives its
  /// statements' inner lists to a stack before it is destroyed, so no
  /// statement destroyed holds any.
  void clear() {
    std::vector<CodeBlockList> work;
    work.push_back(std::move(statements));
    statements.clear();
    while (!work.empty()) {
      CodeBlockList list = std::move(work.back());
      work.pop_back();
      auto take = [&work](CodeBlockList &inner) {
        if (!inner.empty())
          work.push_back(std::move(inner));
        inner.clear();
      };
      for (CodeStatement &statement : list) {
        take(statement.then_body);
        take(statement.else_body);
        take(statement.body);
        for (CodeCase &arm : statement.cases)
          take(arm.body);
        take(statement.default_case.body);
      }
    }
  }
};

/// Adds the lists inside `statement` to `work` (a stack of list pointers,
/// const or not) in one fixed order: then, else, body, each case, default.
template <typename Statement, typename List>
void push_inner_lists(Statement &statement, std::vector<List *> &work) {
  work.push_back(&statement.then_body);
  work.push_back(&statement.else_body);
  work.push_back(&statement.body);
  for (auto &arm : statement.cases)
    work.push_back(&arm.body);
  work.push_back(&statement.default_case.body);
}

/// Per block id, whether a goto of `statements` (or of a list inside
/// them) names the block; ids past the end are named by none.
inline std::vector<char> goto_targets(const CodeBlockList &statements) {
  std::vector<char> named;
  std::vector<const CodeBlockList *> work{&statements};
  while (!work.empty()) {
    const CodeBlockList *list = work.back();
    work.pop_back();
    for (const CodeStatement &s : *list) {
      if (s.kind == CodeStatement::Goto) {
        if (s.block >= named.size())
          named.resize(s.block + 1, 0);
        named[s.block] = 1;
      }
      push_inner_lists(s, work);
    }
  }
  return named;
}

} // namespace analysis

} // namespace structure

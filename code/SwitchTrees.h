// Switches the compiler lowered into comparisons: a decision tree or a
// chain of tests of one unchanged value whose leaves go to distinct arms,
// a jump table behind its bound check, or a tree whose leaves include
// tables (switch clustering), each turned back into one multi-way choice
// with the values of every arm and the default where the tests fail.
//
// The tree grows from a block that compares a value with a constant: a
// successor joins it when the tree's block is its only predecessor and it
// does nothing but test the same value (copies of it and constants added
// to it followed), only jumps on, or is a jump table indexed by the value
// the block before it checked. Walking down, each test splits the set of
// values that reach it; the values that leave the tree for one block are
// that arm's. The arm reached by values beyond any listing is the default;
// a tree with two such arms splits ranges, no `switch`.
#pragma once

#include "CodeBuilder.h"
#include "CodeView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace structure {
namespace analysis {

/// The node graph the structurer works on, as the recovery reads it.
struct SwitchTreeGraph {
  /// Per node: its block id, distinct successors and predecessors.
  std::vector<uint32_t> ids;
  std::vector<std::vector<int>> successors;
  std::vector<std::vector<int>> predecessors;
  /// Nodes that end in a jump table.
  std::vector<char> tables;
  int entry = 0;
  int exit = -1;
};

/// One recovered switch.
struct RecoveredSwitch {
  int root = 0;
  /// The nodes after the root that the choice runs, ascending.
  std::vector<int> dispatch;
  /// The arms: a target node and its values (ascending as read), the
  /// default's last when `has_default` (its values empty).
  std::vector<int> targets;
  std::vector<std::vector<int64_t>> values;
  bool has_default = false;
  std::string expression;
  CodeStatement::Form form = CodeStatement::Table;
  bool values_signed = true;
  unsigned width = 0;
};

/// The switches of `graph` found from `facts`' value tests and tables, no
/// node in two, ordered by root.
std::vector<RecoveredSwitch> recover_switches(const SwitchTreeGraph &graph,
                                              const CodeFacts &facts);

/// Cases, and runs of consecutive values over all cases, that a tree of
/// comparisons without a table needs, the default aside, to be a switch.
constexpr std::size_t kMinTreeArms = 2;
constexpr std::size_t kMinTreeRuns = 2;

} // namespace analysis
} // namespace structure

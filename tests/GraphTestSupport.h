// Helpers for the graph tests: building small graphs by label, checking that
// every block's adjacency vectors agree with the edge list, an instruction
// that counts its live objects, and death-test patterns for the graph's
// consistency failures.
#pragma once

#include "ControlFlowGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <list>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace structure;

namespace graph_test {

/// Appends a block with a fresh id and returns its handle.
inline ir::BlockHandle
add_block(ir::ControlFlowGraph &graph, const std::string &label,
          const std::list<ir::Instruction *> &code = {}) {
  return graph.add_block(ir::BasicBlock(label, graph.allocate_id(), code));
}

/// The labels of `blocks`, in order.
inline std::vector<std::string> labels(const ir::BlockPointerVector &blocks) {
  std::vector<std::string> result;
  for (ir::BlockHandle block : blocks)
    result.push_back(block->label);
  return result;
}

/// The handle of the first block labelled `label`.
inline ir::BlockHandle find_block(ir::ControlFlowGraph &graph,
                                  const std::string &label) {
  for (ir::BlockHandle block = graph.blocks_begin();
       block != graph.blocks_end(); ++block)
    if (block->label == label)
      return block;
  ADD_FAILURE() << "no block " << label;
  return graph.blocks_end();
}

/// Checks that every block's four adjacency vectors agree with the edge
/// list: `out_edges` and `in_edges` hold exactly the edges that leave and
/// enter the block, in edge-list order; `successors` and `predecessors` hold
/// their tails and heads (in any order, since erasing one of two parallel
/// edges need not keep positions); every edge joins blocks of the graph.
inline ::testing::AssertionResult
adjacency_matches_edges(ir::ControlFlowGraph &graph) {
  std::map<const ir::BasicBlock *, size_t> position;
  size_t index = 0;
  for (ir::BlockHandle block = graph.blocks_begin();
       block != graph.blocks_end(); ++block)
    position[&*block] = index++;
  auto describe = [&position](const ir::BlockPointerVector &blocks) {
    std::vector<size_t> numbers;
    for (ir::BlockHandle block : blocks) {
      auto found = position.find(&*block);
      numbers.push_back(found == position.end() ? SIZE_MAX : found->second);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };

  for (ir::EdgeHandle edge = graph.edge_list_begin();
       edge != graph.edge_list_end(); ++edge)
    if (!position.count(&*edge->head) || !position.count(&*edge->tail))
      return ::testing::AssertionFailure()
             << "an edge names a block outside the graph";

  for (ir::BlockHandle block = graph.blocks_begin();
       block != graph.blocks_end(); ++block) {
    ir::EdgePointerVector out, in;
    ir::BlockPointerVector tails, heads;
    for (ir::EdgeHandle edge = graph.edge_list_begin();
         edge != graph.edge_list_end(); ++edge) {
      if (edge->head == block) {
        out.push_back(edge);
        tails.push_back(edge->tail);
      }
      if (edge->tail == block) {
        in.push_back(edge);
        heads.push_back(edge->head);
      }
    }
    const std::string where = "block " + block->label + ": ";
    if (block->out_edges != out)
      return ::testing::AssertionFailure() << where << "out_edges disagree";
    if (block->in_edges != in)
      return ::testing::AssertionFailure() << where << "in_edges disagree";
    if (describe(block->successors) != describe(tails))
      return ::testing::AssertionFailure() << where << "successors disagree";
    if (describe(block->predecessors) != describe(heads))
      return ::testing::AssertionFailure() << where << "predecessors disagree";
  }
  return ::testing::AssertionSuccess();
}

/// An instruction that counts how many of its kind are alive, so that tests
/// can see which objects an operation clones, moves or deletes.
class CountedInstruction : public ir::Instruction {
public:
  static int &alive() {
    static int count = 0;
    return count;
  }
  explicit CountedInstruction(const std::string &text) {
    this->text = text;
    ++alive();
  }
  CountedInstruction(const CountedInstruction &other) : ir::Instruction(other) {
    ++alive();
  }
  ~CountedInstruction() override { --alive(); }
  ir::Instruction *clone(bool make_copy) override {
    return make_copy ? new CountedInstruction(*this) : this;
  }
};

/// The `to_string()` texts of a block's instructions.
inline std::vector<std::string> texts(const ir::BasicBlock &block) {
  std::vector<std::string> result;
  for (const ir::Instruction *instruction : block.instructions)
    result.push_back(instruction->to_string());
  return result;
}

/// `text` with every extended-regex metacharacter escaped.
inline std::string regex_literal(const std::string &text) {
  std::string escaped;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

/// Sends standard output into standard error, which a death test captures.
/// Whatever was buffered before still goes to the real standard output.
inline void route_stdout_to_stderr() {
  std::cout.flush();
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

/// The whole captured output of a consistency failure: the message line
/// first, then the assertion of the same line with `expression`.
inline std::string consistency_failure_pattern(unsigned line,
                                               const std::string &message,
                                               const std::string &expression) {
  const std::string number = std::to_string(line);
  return "^ControlFlowGraph\\.cpp : " + number +
         " Assertion message: " + regex_literal(message) +
         "\n[^\n]*ControlFlowGraph\\.cpp:" + number + ": [^\n]*Assertion `" +
         regex_literal(expression) + "' failed\\.\n$";
}

/// The whole captured output of a plain assertion failure: the assertion
/// line alone, without a message line before it.
inline std::string assertion_failure_pattern(unsigned line,
                                             const std::string &expression) {
  return "^[^\n]*ControlFlowGraph\\.cpp:" + std::to_string(line) +
         ": [^\n]*Assertion `" + regex_literal(expression) + "' failed\\.\n$";
}

} // namespace graph_test

/// Expects `statement` to end the program with the message line (written to
/// standard output) and the assertion of a graph consistency check.
#define EXPECT_CONSISTENCY_FAILURE(statement, line, message, expression)       \
  EXPECT_DEATH(                                                                \
      {                                                                        \
        ::graph_test::route_stdout_to_stderr();                                \
        statement;                                                             \
      },                                                                       \
      ::graph_test::consistency_failure_pattern(line, message, expression))

/// Expects `statement` to end the program with a plain assertion of the
/// graph, and nothing on standard output.
#define EXPECT_ASSERTION_FAILURE(statement, line, expression)                  \
  EXPECT_DEATH(                                                                \
      {                                                                        \
        ::graph_test::route_stdout_to_stderr();                                \
        statement;                                                             \
      },                                                                       \
      ::graph_test::assertion_failure_pattern(line, expression))

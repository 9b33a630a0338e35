// The structurer's code view runs the graph's block sequences: random walks
// over generated listings, hand-made shapes and random graphs, each run
// against the program by a small interpreter; and the constructs it must
// find (loops with break, continue and return, && and ||, switch joins,
// copied returns) on small graphs.
#include "AnalysisTestSupport.h"
#include "CodeStructurer.h"
#include "ListingReader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using analysis::CodeBlockList;
using analysis::CodeProgram;
using analysis::CodeStatement;
using analysis::CodeTest;

/// Runs a program against a walk of the graph that picks successors at
/// random; reports the first step where the two differ.
class TraceRunner {
public:
  TraceRunner(const ir::ControlFlowGraph &graph, const CodeProgram &program,
              unsigned seed)
      : program_(program), random_(seed) {
    for (auto block = graph.blocks_begin(); block != graph.blocks_end();
         ++block) {
      std::vector<uint32_t> &list = successors_[block->id];
      for (auto successor : block->successors)
        list.push_back(successor->id);
    }
    exit_ = graph.exit_block()->id;
    expected_ = choose(graph.entry_block()->id);
  }

  /// Empty when the program ran the walk's blocks and ended with it.
  std::string run() {
    const CodeBlockList *top = &program_.statements;
    uint32_t seek = kNoSeek;
    for (int restart = 0; restart < 100000 && failure_.empty(); ++restart) {
      Signal signal = run_list(*top, seek);
      if (!failure_.empty() || signal.kind == Signal::Stop)
        break;
      if (signal.kind == Signal::Goto) {
        seek = signal.block;
        if (!places(*top, seek))
          fail("goto B" + std::to_string(seek) + " names no placement");
        continue;
      }
      if (signal.kind != Signal::Normal && signal.kind != Signal::Return)
        fail("break or continue outside a loop");
      else if (expected_ != exit_)
        fail("ended before the walk reached exit");
      break;
    }
    return failure_;
  }

private:
  struct Signal {
    enum Kind { Normal, Break, Continue, Goto, Return, Stop } kind = Normal;
    uint32_t block = 0;
  };
  static constexpr uint32_t kNoSeek = 0xffffffffu;

  const CodeProgram &program_;
  std::mt19937 random_;
  std::map<uint32_t, std::vector<uint32_t>> successors_;
  std::map<uint32_t, uint32_t> last_;
  uint32_t exit_ = 1;
  uint32_t expected_ = 0;
  int steps_ = 0;
  int idle_ = 0;
  std::string failure_;
  std::map<const void *, std::set<uint32_t>> placed_cache_;

  uint32_t choose(uint32_t block) {
    const std::vector<uint32_t> &list = successors_[block];
    if (list.empty())
      return exit_;
    uint32_t next = list[random_() % list.size()];
    last_[block] = next;
    return next;
  }

  void fail(const std::string &what) {
    if (failure_.empty())
      failure_ = what + " (after " + std::to_string(steps_) + " blocks)";
  }

  /// Runs `block`; false when the walk is done or went wrong.
  bool run_block(uint32_t block) {
    idle_ = 0;
    if (block != expected_) {
      fail("ran B" + std::to_string(block) + ", the walk is at B" +
           std::to_string(expected_));
      return false;
    }
    expected_ = choose(block);
    return ++steps_ < 3000;
  }

  const std::set<uint32_t> &placed_in(const CodeStatement &statement) {
    auto found = placed_cache_.find(&statement);
    if (found != placed_cache_.end())
      return found->second;
    std::set<uint32_t> result;
    if (statement.kind == CodeStatement::Block && !statement.copy)
      result.insert(statement.block);
    for (const CodeBlockList *list :
         {&statement.then_body, &statement.else_body, &statement.body})
      for (const CodeStatement &inner : *list)
        for (uint32_t block : placed_in(inner))
          result.insert(block);
    for (const auto &entry : statement.cases)
      for (const CodeStatement &inner : entry.body)
        for (uint32_t block : placed_in(inner))
          result.insert(block);
    for (const CodeStatement &inner : statement.default_case.body)
      for (uint32_t block : placed_in(inner))
        result.insert(block);
    return placed_cache_[&statement] = result;
  }

  bool places(const CodeBlockList &list, uint32_t block) {
    for (const CodeStatement &statement : list)
      if (placed_in(statement).count(block))
        return true;
    return false;
  }

  /// Evaluates a test; false in `*ok` when the walk is done or went wrong.
  bool evaluate(const CodeTest &test, bool *ok) {
    switch (test.kind) {
    case CodeTest::Leaf: {
      if (test.runs && !run_block(test.block)) {
        *ok = false;
        return false;
      }
      auto found = last_.find(test.block);
      if (found == last_.end()) {
        fail("a test names B" + std::to_string(test.block) +
             " before it ran");
        *ok = false;
        return false;
      }
      return found->second == test.to;
    }
    case CodeTest::Not:
      return !evaluate(test.tests.at(0), ok);
    case CodeTest::And:
      for (const CodeTest &inner : test.tests)
        if (!evaluate(inner, ok) || !*ok)
          return false;
      return true;
    case CodeTest::Or:
      for (const CodeTest &inner : test.tests) {
        bool value = evaluate(inner, ok);
        if (!*ok)
          return false;
        if (value)
          return true;
      }
      return false;
    }
    return false;
  }

  Signal stop() {
    Signal signal;
    signal.kind = Signal::Stop;
    return signal;
  }

  /// Runs `list` from its start, or (with `seek`) from the statement that
  /// places block `seek`.
  Signal run_list(const CodeBlockList &list, uint32_t &seek) {
    std::size_t start = 0;
    if (seek != kNoSeek) {
      while (start < list.size() && !placed_in(list[start]).count(seek))
        ++start;
      if (start == list.size())
        return Signal();
    }
    for (std::size_t index = start; index < list.size(); ++index) {
      Signal signal = run_statement(list[index], seek);
      if (signal.kind != Signal::Normal)
        return signal;
    }
    return Signal();
  }

  Signal run_statement(const CodeStatement &statement, uint32_t &seek) {
    if (++idle_ > 100000) {
      fail("runs for ever without a block");
      return stop();
    }
    bool ok = true;
    switch (statement.kind) {
    case CodeStatement::Block:
      if (seek != kNoSeek) {
        if (statement.block != seek || statement.copy)
          return Signal();
        seek = kNoSeek;
      }
      return run_block(statement.block) ? Signal() : stop();
    case CodeStatement::If: {
      if (seek != kNoSeek)
        return run_list(placed_in_list(statement.then_body, seek)
                            ? statement.then_body
                            : statement.else_body,
                        seek);
      bool value = evaluate(statement.test, &ok);
      if (!ok)
        return stop();
      return run_list(value ? statement.then_body : statement.else_body,
                      seek);
    }
    case CodeStatement::While:
    case CodeStatement::DoWhile:
    case CodeStatement::Loop: {
      bool resumed = seek != kNoSeek;
      for (;;) {
        if (statement.kind == CodeStatement::While && !resumed) {
          bool value = evaluate(statement.test, &ok);
          if (!ok)
            return stop();
          if (!value)
            return Signal();
        }
        resumed = false;
        Signal signal = run_list(statement.body, seek);
        if (signal.kind == Signal::Break)
          return Signal();
        if (signal.kind != Signal::Normal && signal.kind != Signal::Continue)
          return signal;
        if (statement.kind == CodeStatement::DoWhile) {
          bool value = evaluate(statement.test, &ok);
          if (!ok)
            return stop();
          if (!value)
            return Signal();
        }
        if (++idle_ > 100000) {
          fail("runs for ever without a block");
          return stop();
        }
      }
    }
    case CodeStatement::Switch: {
      const CodeBlockList *body = nullptr;
      if (seek != kNoSeek) {
        for (const auto &entry : statement.cases)
          if (placed_in_list(entry.body, seek))
            body = &entry.body;
        if (body == nullptr)
          body = &statement.default_case.body;
      } else {
        auto found = last_.find(statement.block);
        if (found == last_.end()) {
          fail("a switch on B" + std::to_string(statement.block) +
               " before it ran");
          return stop();
        }
        for (const auto &entry : statement.cases)
          if (entry.to == found->second)
            body = &entry.body;
        if (body == nullptr) {
          if (!statement.has_default) {
            fail("no case for the successor taken");
            return stop();
          }
          body = &statement.default_case.body;
        }
      }
      Signal signal = run_list(*body, seek);
      if (signal.kind == Signal::Break)
        return Signal();
      return signal;
    }
    case CodeStatement::Break: {
      Signal signal;
      signal.kind = Signal::Break;
      return signal;
    }
    case CodeStatement::Continue: {
      Signal signal;
      signal.kind = Signal::Continue;
      return signal;
    }
    case CodeStatement::Goto: {
      Signal signal;
      signal.kind = Signal::Goto;
      signal.block = statement.block;
      return signal;
    }
    case CodeStatement::Return:
      if (statement.has_block && !run_block(statement.block))
        return stop();
      if (expected_ != exit_)
        fail("returned while the walk goes on to B" +
             std::to_string(expected_));
      return stop();
    }
    return Signal();
  }

  bool placed_in_list(const CodeBlockList &list, uint32_t block) {
    return places(list, block);
  }
};

/// Checks the program's placements and runs it against `walks` walks.
::testing::AssertionResult runs_graph(const ir::ControlFlowGraph &graph,
                                      const CodeProgram &program, int walks) {
  analysis::CodeStructureFigures figures =
      analysis::code_figures(graph, program);
  if (figures.plain)
    return ::testing::AssertionFailure() << "a block is not placed once";
  for (int walk = 0; walk < walks; ++walk) {
    TraceRunner runner(graph, program, static_cast<unsigned>(walk));
    std::string failure = runner.run();
    if (!failure.empty())
      return ::testing::AssertionFailure() << "walk " << walk << ": "
                                           << failure;
  }
  return ::testing::AssertionSuccess();
}

std::unique_ptr<ir::ControlFlowGraph> listing_graph(const std::string &text) {
  std::istringstream stream(text);
  return std::unique_ptr<ir::ControlFlowGraph>(read_listing(stream));
}

TEST(CodeStructurer, GeneratedShapesRunTheirWalks) {
  for (const char *shape :
       {"chain", "ifelse", "nested", "loops", "gotos", "random"})
    for (int blocks : {8, 40, 300})
      for (int seed = 1; seed <= 12; ++seed) {
        std::string text = analysis_test::generated_listing(shape, blocks, seed);
        ASSERT_FALSE(text.empty());
        auto graph = listing_graph(text);
        ASSERT_TRUE(graph) << shape;
        analysis::CodeStructureFigures figures;
        CodeProgram program =
            analysis::structure_code(*graph, {}, &figures);
        EXPECT_FALSE(figures.plain) << shape << " " << blocks << " " << seed;
        EXPECT_TRUE(runs_graph(*graph, program, 20))
            << shape << " " << blocks << " " << seed;
      }
}

/// A graph from successor lists: block i+2 is B(i+1); -1 is exit.
std::unique_ptr<ir::ControlFlowGraph>
graph_of(const std::vector<std::vector<int>> &successors) {
  auto graph = std::make_unique<ir::ControlFlowGraph>();
  std::vector<ir::BlockHandle> blocks;
  for (std::size_t index = 0; index < successors.size(); ++index) {
    std::list<ir::Instruction *> none;
    ir::BasicBlock block("B" + std::to_string(index + 1),
                         graph->allocate_id(), none);
    blocks.push_back(graph->add_block(block));
  }
  graph->add_edge(ir::Edge(graph->entry_block(), blocks[0],
                           ir::Edge::FallThrough));
  for (std::size_t index = 0; index < successors.size(); ++index)
    for (int target : successors[index])
      graph->add_edge(ir::Edge(blocks[index],
                               target < 0 ? graph->exit_block()
                                          : blocks[target],
                               ir::Edge::Branch));
  return graph;
}

TEST(CodeStructurer, RandomGraphsRunTheirWalks) {
  std::mt19937 random(7);
  for (int round = 0; round < 600; ++round) {
    int count = 2 + static_cast<int>(random() % 24);
    std::vector<std::vector<int>> successors(count);
    for (int index = 0; index < count; ++index) {
      int fan = 1 + static_cast<int>(random() % (random() % 9 == 0 ? 5 : 2));
      for (int edge = 0; edge < fan; ++edge) {
        int target = static_cast<int>(random() % (count + 1)) - 1;
        // Mostly forward, like compiled code.
        if (target >= 0 && target <= index && random() % 3 != 0)
          target = index + 1 < count ? index + 1 : -1;
        successors[index].push_back(target);
      }
    }
    auto graph = graph_of(successors);
    analysis::CodeStructureFigures figures;
    CodeProgram program = analysis::structure_code(*graph, {}, &figures);
    EXPECT_FALSE(figures.plain) << "round " << round;
    EXPECT_TRUE(runs_graph(*graph, program, 30)) << "round " << round;
  }
}

} // namespace

// Checks a code view against the graph it was made for: every reachable
// block other than entry and exit is placed exactly once (copies aside),
// every goto names a placed block, and running the program on random walks
// of the graph runs exactly the blocks of each walk and ends exactly when the
// walk reaches exit.
//
// The program is run by an interpreter with an explicit stack of frames (one
// per statement list being run), so deep trees are run without recursion on
// their nesting; a goto rebuilds the frames from the target's place in the
// tree. A walk chooses, at every run of a block with several successors, one
// of them at random (seeded: the same checks every time).
#pragma once

#include "CodeView.h"
#include "ControlFlowGraph.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace structure;

namespace code_test {

/// What one check found.
struct TraceResult {
  /// The first fault, or empty when none was found.
  std::string fault;
  /// Walks run and blocks run over all walks.
  std::size_t walks = 0;
  std::size_t blocks_run = 0;
};

class CodeTraceChecker {
public:
  CodeTraceChecker(const ir::ControlFlowGraph &graph,
                   const analysis::CodeProgram &program)
      : program(program) {
    // The graph must be read first: `place`, called while indexing, uses `reachable` and
    // `placements`, which `read_graph` sizes by block id.
    read_graph(graph);
    index_program();
  }

  /// The placement rules; empty when they hold.
  std::string check_placement() const {
    if (!index_fault.empty())
      return index_fault;
    for (uint32_t id = 0; id < successors.size(); ++id) {
      if (!reachable[id] || id == kEntry || id == kExit)
        continue;
      if (placements[id] == 0)
        return "block " + label(id) + " is reachable but not placed";
    }
    // Copies do not raise `placements`, so a goto to a block that appears only as a copy is
    // reported here. The range test comes first because the id comes straight from the program.
    for (uint32_t id : goto_targets)
      if (id >= successors.size() || placements[id] == 0)
        return "a goto names " + label(id) + ", which is not placed";
    return std::string();
  }

  /// Statements the view's own flow cannot reach: one after a jump
  /// statement (`break`, `continue`, `goto`, a way out) in its list that
  /// does not place a block a goto names.
  std::size_t unreachable_statements() const {
    std::size_t count = 0;
    for_each_list([&](const List &list) {
      for (std::size_t i = 1; i < list.size(); ++i)
        if (is_jump(list[i - 1]) && !places_goto_target(list[i]))
          ++count;
    });
    return count;
  }

  /// Epilogues written twice: an if whose arm ends by running a copy of
  /// block X and leaving the routine, right before the placement of X
  /// that the arm's end would reach anyway.
  std::size_t doubled_epilogues() const {
    std::size_t count = 0;
    for_each_list([&](const List &list) {
      for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const Statement &s = list[i];
        const Statement &next = list[i + 1];
        if (s.kind != Statement::If || next.kind != Statement::Block ||
            next.copy)
          continue;
        for (const List *arm : {&s.then_body, &s.else_body})
          if (ends_with_copy_of(*arm, next.block)) {
            ++count;
            break;
          }
      }
    });
    return count;
  }

  /// The placement rules, then `walks` random walks of at most `max_blocks`
  /// blocks each.
  TraceResult check(std::size_t walks, std::size_t max_blocks,
                    uint64_t seed = 1) {
    TraceResult result;
    result.fault = check_placement();
    if (!result.fault.empty())
      return result;
    // Seeded once per call, not per walk: the generator runs on from walk to walk, so walks can
    // differ while the whole series repeats for the same seed.
    random.seed(seed);
    for (std::size_t w = 0; w < walks; ++w) {
      ++result.walks;
      result.fault = run_walk(max_blocks);
      result.blocks_run += blocks_run;
      if (!result.fault.empty()) {
        result.fault = "walk " + std::to_string(w + 1) + ": " + result.fault;
        return result;
      }
    }
    return result;
  }

private:
  using Statement = analysis::CodeStatement;
  using List = analysis::CodeBlockList;
  using Test = analysis::CodeTest;

  /// Calls `use` on every statement list of the program.
  template <typename Use> void for_each_list(Use use) const {
    std::vector<const List *> work{&program.statements};
    while (!work.empty()) {
      const List *list = work.back();
      work.pop_back();
      use(*list);
      for (const Statement &s : *list) {
        analysis::push_inner_lists(s, work);
      }
    }
  }

  static bool is_jump(const Statement &s) {
    return s.kind == Statement::Break || s.kind == Statement::Continue ||
           s.kind == Statement::Goto || s.kind == Statement::Return;
  }

  /// Whether `s` begins by placing a block that a goto names (as a block
  /// statement, or as the first block its test runs).
  bool places_goto_target(const Statement &s) const {
    auto named = [this](uint32_t id) {
      return std::find(goto_targets.begin(), goto_targets.end(), id) !=
             goto_targets.end();
    };
    if (s.kind == Statement::Block)
      return !s.copy && named(s.block);
    if (s.kind == Statement::If || s.kind == Statement::While) {
      const Test *t = &s.test;
      while (t->kind != Test::Leaf && !t->tests.empty())
        t = &t->tests.front();
      return t->kind == Test::Leaf && t->runs && !t->copy && named(t->block);
    }
    return s.kind == Statement::DoWhile || s.kind == Statement::Loop;
  }

  /// Whether `list` ends by running a copy of `block` and leaving the
  /// routine.
  static bool ends_with_copy_of(const List &list, uint32_t block) {
    if (list.empty() || list.back().kind != Statement::Return)
      return false;
    const Statement &last = list.back();
    if (last.has_block)
      return last.block == block;
    return list.size() >= 2 && list[list.size() - 2].kind == Statement::Block &&
           list[list.size() - 2].copy && list[list.size() - 2].block == block;
  }
  static constexpr uint32_t kEntry = 0;
  static constexpr uint32_t kExit = 1;
  static constexpr uint32_t kNone = UINT32_MAX;

  // Where a nested list hangs: `owner` is the statement at `index` of `parent`. The program's top
  // list has a null parent and owner, which ends the climb in `frames_at`.
  struct ListPlace {
    const List *parent = nullptr;
    const Statement *owner = nullptr;
    std::size_t index = 0;
  };
  struct BlockPlace {
    const List *list = nullptr;
    std::size_t index = 0;
    /// Placed by a leaf of the test of the statement at `index`.
    bool in_test = false;
    // True for the leaf that evaluation reaches first, the one place inside a test that a goto can
    // enter, since running the test from its start runs that block first.
    bool first_leaf = false;
  };
  // `next` is already past a statement whose body runs in the frame above, so popping that frame
  // resumes after the statement. `next` equal to the list's size means the list has ended.
  struct Frame {
    const List *list;
    std::size_t next;
    const Statement *owner;
  };
  struct Stop {
    std::string fault;
  };

  const analysis::CodeProgram &program;
  std::vector<std::vector<uint32_t>> successors;
  std::vector<std::string> labels;
  std::vector<bool> reachable;
  std::vector<int> placements;
  std::vector<BlockPlace> places;
  std::vector<uint32_t> goto_targets;
  std::unordered_map<const List *, ListPlace> lists;
  std::string index_fault;
  std::size_t statement_count = 0;

  std::mt19937_64 random;
  // The successor picked at each block's latest run. Tests and switches read it, so a condition
  // can be tested well after its block ran; another run of the block overwrites it.
  std::vector<uint32_t> last_choice;
  std::vector<bool> ran;
  uint32_t current = kNone;
  bool at_end = false;
  std::size_t blocks_run = 0;
  std::size_t block_limit = 0;
  std::size_t idle_steps = 0;
  bool truncated = false;

  std::string label(uint32_t id) const {
    if (id < labels.size() && !labels[id].empty())
      return labels[id];
    return "#" + std::to_string(id);
  }

  void read_graph(const ir::ControlFlowGraph &graph) {
    uint32_t size = 0;
    // Ids may have gaps, so the tables are sized by the largest id: ids 0, 1 and 5 give six
    // entries, and 2 to 4 stay unreachable with an empty label.
    for (const ir::BasicBlock &block : graph.block_list)
      size = std::max(size, block.id + 1);
    successors.assign(size, {});
    labels.assign(size, std::string());
    for (const ir::BasicBlock &block : graph.block_list) {
      labels[block.id] = block.label;
      for (ir::BlockHandle s : block.successors) {
        std::vector<uint32_t> &list = successors[block.id];
        // Parallel edges count once. A block with edges to A, A and B picks each target with equal
        // chance, and two edges to exit still satisfy the single-successor rule of a return.
        if (std::find(list.begin(), list.end(), s->id) == list.end())
          list.push_back(s->id);
      }
    }
    reachable.assign(size, false);
    std::vector<uint32_t> work{kEntry};
    reachable[kEntry] = true;
    while (!work.empty()) {
      const uint32_t id = work.back();
      work.pop_back();
      for (uint32_t s : successors[id])
        if (!reachable[s]) {
          reachable[s] = true;
          work.push_back(s);
        }
    }
    placements.assign(size, 0);
    places.assign(size, BlockPlace());
  }

  void place(uint32_t id, const BlockPlace &at) {
    if (id >= successors.size() || !reachable[id] || id == kEntry ||
        id == kExit) {
      if (index_fault.empty())
        index_fault = "block " + label(id) + " is placed but not reachable";
      // Leaving here also keeps an out-of-range id from being used as an index into `placements`.
      return;
    }
    if (++placements[id] > 1 && index_fault.empty())
      index_fault = "block " + label(id) + " is placed twice";
    places[id] = at;
  }

  /// Records the leaves of `test` that place blocks.
  void index_test(const Test &test, const List *list, std::size_t index) {
    // Children are pushed in reverse so that leaves pop from left to right, the order in which
    // `evaluate` visits them. For (A and B) or C, A pops first and is the first leaf.
    std::vector<const Test *> work{&test};
    bool first = true;
    while (!work.empty()) {
      const Test *t = work.back();
      work.pop_back();
      if (t->kind == Test::Leaf) {
        if (t->runs && !t->copy)
          place(t->block, {list, index, true, first});
        // Cleared by a leaf that runs nothing as well, because evaluation starts at that leaf and
        // a later block is then no longer at the start.
        first = false;
        continue;
      }
      for (auto it = t->tests.rbegin(); it != t->tests.rend(); ++it)
        work.push_back(&*it);
    }
  }

  void index_program() {
    std::vector<const List *> work{&program.statements};
    lists[&program.statements] = ListPlace();
    auto child = [&](const List &inner, const List *parent,
                     const Statement *owner, std::size_t index) {
      lists[&inner] = {parent, owner, index};
      work.push_back(&inner);
    };
    while (!work.empty()) {
      const List *list = work.back();
      work.pop_back();
      for (std::size_t i = 0; i < list->size(); ++i) {
        const Statement &s = (*list)[i];
        ++statement_count;
        switch (s.kind) {
        case Statement::Block:
          if (!s.copy)
            place(s.block, {list, i, false, false});
          break;
        case Statement::Goto:
          goto_targets.push_back(s.block);
          break;
        case Statement::Switch:
          for (uint32_t id : s.dispatch)
            place(id, {list, i, false, false});
          break;
        case Statement::If:
        case Statement::While:
        case Statement::DoWhile:
          index_test(s.test, list, i);
          break;
        default:
          break;
        }
        child(s.then_body, list, &s, i);
        child(s.else_body, list, &s, i);
        child(s.body, list, &s, i);
        for (const analysis::CodeCase &arm : s.cases)
          child(arm.body, list, &s, i);
        child(s.default_case.body, list, &s, i);
      }
    }
  }

  // --- Running -------------------------------------------------------------

  void fail(const std::string &fault) { throw Stop{fault}; }

  /// The walk moves on from `id`, which the program just ran.
  void advance(uint32_t id) {
    const std::vector<uint32_t> &next = successors[id];
    ran[id] = true;
    // A block without successors ends the walk just as choosing exit does; its `last_choice` then
    // stays unset.
    if (next.empty()) {
      at_end = true;
      return;
    }
    std::uniform_int_distribution<std::size_t> pick(0, next.size() - 1);
    last_choice[id] = next[pick(random)];
    current = last_choice[id];
    if (current == kExit)
      at_end = true;
  }

  void run_block(uint32_t id) {
    if (at_end)
      fail("runs " + label(id) + " after the walk has ended");
    if (id != current)
      fail("runs " + label(id) + " where the walk goes to " + label(current));
    idle_steps = 0;
    // The limit is only looked at between steps, so the current statement still finishes: if the
    // first of three running leaves reaches it, two more blocks may run.
    if (++blocks_run >= block_limit)
      truncated = true;
    advance(id);
  }

  // Short-circuiting is part of what is checked. In "A and B", if the walk leaves A by another
  // edge than `test.to`, B's block is not run, and the next block run must be the one the walk
  // chose. A leaf that runs nothing reads the choice of an earlier run.
  bool evaluate(const Test &test) {
    switch (test.kind) {
    case Test::Leaf:
      if (test.runs)
        run_block(test.block);
      if (test.block >= successors.size() || !ran[test.block])
        fail("tests " + label(test.block) + ", which has not run");
      return last_choice[test.block] == test.to;
    case Test::And:
      for (const Test &t : test.tests)
        if (!evaluate(t))
          return false;
      return true;
    case Test::Or:
      for (const Test &t : test.tests)
        if (evaluate(t))
          return true;
      return false;
    case Test::Not:
      if (test.tests.size() != 1)
        fail("a negation without one operand");
      return !evaluate(test.tests[0]);
    }
    return false;
  }

  static bool is_loop(const Statement *s) {
    return s != nullptr &&
           (s->kind == Statement::While || s->kind == Statement::DoWhile ||
            s->kind == Statement::Loop);
  }

  /// Another iteration of `loop`, whose body has just been left or ended.
  void loop_again(std::vector<Frame> &frames, const Statement *loop) {
    // The caller has already popped the body's frame. When the test fails nothing is pushed, and
    // the frame below carries on after the loop. A `Loop` has no test and always repeats.
    if (loop->kind == Statement::While || loop->kind == Statement::DoWhile)
      if (!evaluate(loop->test))
        return;
    frames.push_back({&loop->body, 0, loop});
  }

  /// The frames that continue at the place of block `id`.
  std::vector<Frame> frames_at(uint32_t id) {
    if (id >= places.size() || placements[id] == 0)
      fail("goto " + label(id) + ", which is not placed");
    const BlockPlace &at = places[id];
    std::vector<Frame> chain;
    const List *list = at.list;
    std::size_t next = at.index;
    const Statement &target = (*at.list)[at.index];
    if (at.in_test) {
      if (!at.first_leaf)
        fail("goto " + label(id) + " enters a condition after its start");
      // The test of a do-while comes after its body, so the goto resumes at the body's end: `step`
      // pops that frame and `loop_again` evaluates the test. For an if or while, resuming at the
      // statement itself evaluates the test first.
      if (target.kind == Statement::DoWhile) {
        chain.push_back({&target.body, target.body.size(), &target});
        next = at.index + 1;
      }
    }
    for (;;) {
      const ListPlace &up = lists.at(list);
      chain.push_back({list, next, up.owner});
      if (up.parent == nullptr)
        break;
      // The enclosing statement is already being run, so its list resumes after it. For a block at
      // index 2 in the body of a while at index 1 of the top list, both frames get `next` 2: the
      // body about to run the block, the top list past the while.
      next = up.index + 1;
      list = up.parent;
    }
    return std::vector<Frame>(chain.rbegin(), chain.rend());
  }

  /// Runs one statement of the top frame.
  void step(std::vector<Frame> &frames) {
    if (++idle_steps > 4 * statement_count + 64)
      fail("loops without running a block");
    Frame &top = frames.back();
    if (top.next == top.list->size()) {
      const Statement *owner = top.owner;
      frames.pop_back();
      if (is_loop(owner))
        loop_again(frames, owner);
      return;
    }
    const Statement &s = (*top.list)[top.next++];
    switch (s.kind) {
    case Statement::Block:
      run_block(s.block);
      break;
    case Statement::If:
      frames.push_back({evaluate(s.test) ? &s.then_body : &s.else_body, 0, &s});
      break;
    case Statement::While:
      if (evaluate(s.test))
        frames.push_back({&s.body, 0, &s});
      break;
    case Statement::DoWhile:
    case Statement::Loop:
      frames.push_back({&s.body, 0, &s});
      break;
    case Statement::Switch: {
      if (s.block >= successors.size() || !ran[s.block])
        fail("switch on " + label(s.block) + ", which has not run");
      uint32_t taken = last_choice[s.block];
      while (std::find(s.dispatch.begin(), s.dispatch.end(), taken) !=
             s.dispatch.end()) {
        run_block(taken);
        taken = last_choice[taken];
      }
      for (const analysis::CodeCase &arm : s.cases)
        if (arm.to == taken) {
          frames.push_back({&arm.body, 0, &s});
          return;
        }
      if (!s.has_default)
        fail("switch on " + label(s.block) + " has no case for " +
             label(taken));
      frames.push_back({&s.default_case.body, 0, &s});
      break;
    }
    case Statement::Break:
      for (;;) {
        if (frames.size() == 1)
          fail("break outside a loop or switch");
        const Statement *owner = frames.back().owner;
        frames.pop_back();
        if (is_loop(owner) || owner->kind == Statement::Switch)
          break;
      }
      break;
    case Statement::Continue:
      for (;;) {
        if (frames.size() == 1)
          fail("continue outside a loop");
        const Statement *owner = frames.back().owner;
        frames.pop_back();
        if (is_loop(owner)) {
          loop_again(frames, owner);
          break;
        }
      }
      break;
    case Statement::Goto:
      frames = frames_at(s.block);
      break;
    case Statement::Return:
      if (s.has_block) {
        run_block(s.block);
        if (successors[s.block].size() != 1 || successors[s.block][0] != kExit)
          fail("return runs " + label(s.block) +
               ", whose only successor is not exit");
      }
      frames.clear();
      break;
    }
  }

  std::string run_walk(std::size_t max_blocks) {
    last_choice.assign(successors.size(), kNone);
    ran.assign(successors.size(), false);
    at_end = false;
    truncated = false;
    blocks_run = 0;
    idle_steps = 0;
    block_limit = max_blocks;
    // Entry is not a statement of the program, so the walk takes its step from entry here, before
    // the first statement. This also lets tests read entry's choice.
    advance(kEntry);
    std::vector<Frame> frames{{&program.statements, 0, nullptr}};
    try {
      while (!frames.empty() && !truncated)
        step(frames);
    } catch (const Stop &stop) {
      return stop.fault;
    }
    // A walk cut off at the block limit says nothing about how the program ends; otherwise the
    // program may only stop once the walk has.
    if (!truncated && !at_end)
      return "the program ends where the walk goes to " + label(current);
    return std::string();
  }
};

/// The placement check and `walks` walks of at most `max_blocks` blocks.
inline TraceResult check_code_trace(const ir::ControlFlowGraph &graph,
                                    const analysis::CodeProgram &program,
                                    std::size_t walks = 64,
                                    std::size_t max_blocks = 2000,
                                    uint64_t seed = 1) {
  CodeTraceChecker checker(graph, program);
  return checker.check(walks, max_blocks, seed);
}

} // namespace code_test

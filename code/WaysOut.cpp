// The ways out of a code view, from the blocks whose edges go to exit.
//
// A return follows the block that left for exit: the block statement right
// before it, its own block, or, first in an arm of an if, the leaves of the
// if's test that go to exit (when they all leave the same way). A block
// that can only leave for exit and ends its list gets the statement after
// it, so that a tail call or computed jump is never silent.
#include "WaysOut.h"

#include <cstdint>
#include <string>
#include <vector>

namespace structure {

namespace analysis {

namespace {

constexpr uint32_t kExit = 1;

struct WayOut {
  CodeStatement::Exit exit = CodeStatement::Returns;
  std::string target;
};

bool way_of(const CodeFacts &facts, uint32_t block, WayOut *way) {
  return facts.exit_facts(block, &way->exit, &way->target);
}

/// The leaves of `test` that go to exit, and whether they all leave one
/// way (then `*way` is it).
bool test_way(const CodeFacts &facts, const CodeTest &test, WayOut *way) {
  std::vector<const CodeTest *> work{&test};
  bool found = false;
  while (!work.empty()) {
    const CodeTest *t = work.back();
    work.pop_back();
    if (t->kind != CodeTest::Leaf) {
      for (const CodeTest &operand : t->tests)
        work.push_back(&operand);
      continue;
    }
    if (t->to != kExit)
      continue;
    WayOut leaf;
    if (!way_of(facts, t->block, &leaf))
      return false;
    if (found && (leaf.exit != way->exit || leaf.target != way->target))
      return false;
    *way = leaf;
    found = true;
  }
  return found;
}

void mark(CodeStatement &statement, const WayOut &way) {
  statement.exit = way.exit;
  statement.target = way.target;
}

} // namespace

void name_ways_out(CodeProgram &program, const CodeFacts &facts) {
  // Each list with the if whose arm it is (null for any other list).
  struct Item {
    CodeBlockList *list;
    const CodeStatement *arm_of;
  };
  std::vector<Item> work{{&program.statements, nullptr}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    CodeBlockList &list = *item.list;
    // A block that leaves the routine other than by returning, last in its
    // list: its way out after it (the block's only successor is exit).
    // Added before the lists inside are queued, which it would move.
    if (!list.empty() && list.back().kind == CodeStatement::Block) {
      WayOut way;
      if (way_of(facts, list.back().block, &way) &&
          way.exit != CodeStatement::Returns &&
          facts.leaves_only_for_exit(list.back().block)) {
        CodeStatement out;
        out.kind = CodeStatement::Return;
        mark(out, way);
        list.push_back(std::move(out));
      }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      CodeStatement &s = list[i];
      if (s.kind == CodeStatement::Return) {
        WayOut way;
        bool known = false;
        if (s.has_block)
          known = way_of(facts, s.block, &way);
        else if (i > 0 && list[i - 1].kind == CodeStatement::Block)
          known = way_of(facts, list[i - 1].block, &way);
        else if (i == 0 && item.arm_of != nullptr)
          known = test_way(facts, item.arm_of->test, &way);
        if (known)
          mark(s, way);
      }
      work.push_back({&s.then_body, &s});
      work.push_back({&s.else_body, &s});
      work.push_back({&s.body, nullptr});
      for (CodeCase &arm : s.cases)
        work.push_back({&arm.body, nullptr});
      work.push_back({&s.default_case.body, nullptr});
    }
  }
}

} // namespace analysis

} // namespace structure

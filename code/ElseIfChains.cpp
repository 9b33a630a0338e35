// Folds the test block before an else's single if into the if's condition.
#include "ElseIfChains.h"

#include <algorithm>
#include <vector>

namespace structure {

namespace analysis {

namespace {

/// The leaf a condition evaluates first.
CodeTest &first_leaf(CodeTest &test) {
  CodeTest *t = &test;
  // And and Or evaluate their operands left to right and Not has one, so the front operand always
  // runs first. An operator without operands ends the walk and is returned itself, hence the
  // caller's check of the kind.
  while (t->kind != CodeTest::Leaf && !t->tests.empty())
    t = &t->tests.front();
  return *t;
}

/// Every statement list of the program, outermost first.
std::vector<CodeBlockList *> statement_lists(CodeProgram &program) {
  std::vector<CodeBlockList *> lists;
  std::vector<CodeBlockList *> work{&program.statements};
  while (!work.empty()) {
    CodeBlockList *list = work.back();
    work.pop_back();
    lists.push_back(list);
    for (CodeStatement &s : *list) {
      push_inner_lists(s, work);
    }
  }
  return lists;
}

} // namespace

void fold_else_if_tests(CodeProgram &program) {
  const std::vector<CodeBlockList *> lists = statement_lists(program);
  std::vector<uint32_t> goto_targets;
  for (const CodeBlockList *list : lists)
    for (const CodeStatement &s : *list)
      if (s.kind == CodeStatement::Goto)
        goto_targets.push_back(s.block);
  std::sort(goto_targets.begin(), goto_targets.end());
  for (CodeBlockList *list : lists)
    for (CodeStatement &s : *list) {
      if (s.kind != CodeStatement::If || s.else_body.size() != 2)
        continue;
      const CodeStatement &block = s.else_body[0];
      CodeStatement &inner = s.else_body[1];
      // A copy stays a statement, because a leaf with only `runs` set would claim to place the
      // block.
      if (block.kind != CodeStatement::Block || block.copy ||
          inner.kind != CodeStatement::If)
        continue;
      CodeTest &leaf = first_leaf(inner.test);
      // The leaf must test this very block and not run it already. A goto target keeps its own
      // statement, where the jump lands.
      if (leaf.kind != CodeTest::Leaf || leaf.runs ||
          leaf.block != block.block ||
          std::binary_search(goto_targets.begin(), goto_targets.end(),
                             block.block))
        continue;
      // The first leaf is evaluated whenever the inner if is reached, so the block still runs
      // exactly once; a later leaf could be skipped. With block 5, `else { 5; if (5 left for 7) }`
      // becomes `else { if (run 5, left for 7) }`.
      leaf.runs = true;
      s.else_body.erase(s.else_body.begin());
    }
}

} // namespace analysis

} // namespace structure

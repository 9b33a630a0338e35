// Compares each arm's end with the run after its `if` and cuts the arm
// where the two agree.
#include "FallingTails.h"

#include <cstdint>
#include <map>
#include <vector>

namespace structure {

namespace analysis {

namespace {

/// Where control goes when a statement list runs off its end: on after
/// the `if` whose arm it is (`list`, `index`), or nowhere a run of blocks
/// can follow (`list` null: a loop's body, a case, the program's end).
struct Continuation {
  const CodeBlockList *list = nullptr;
  std::size_t index = 0;
};

/// Every statement list of the program, outermost first, with where each
/// one continues.
std::vector<CodeBlockList *>
statement_lists(CodeProgram &program,
                std::map<const CodeBlockList *, Continuation> &continues) {
  std::vector<CodeBlockList *> lists;
  std::vector<CodeBlockList *> work{&program.statements};
  continues[&program.statements] = Continuation{};
  while (!work.empty()) {
    CodeBlockList *list = work.back();
    work.pop_back();
    lists.push_back(list);
    for (std::size_t i = 0; i < list->size(); ++i) {
      CodeStatement &s = (*list)[i];
      const Continuation after = s.kind == CodeStatement::If
                                     ? Continuation{list, i + 1}
                                     : Continuation{};
      for (CodeBlockList *nested : {&s.then_body, &s.else_body, &s.body}) {
        continues[nested] = nested == &s.body ? Continuation{} : after;
        work.push_back(nested);
      }
      for (CodeCase &arm : s.cases) {
        continues[&arm.body] = Continuation{};
        work.push_back(&arm.body);
      }
      continues[&s.default_case.body] = Continuation{};
      work.push_back(&s.default_case.body);
    }
  }
  return lists;
}

/// The blocks run from statement `from` of `list` up to a way out, and that
/// way out, when that stretch is only blocks and one way out. A list's end
/// goes on after its `if`; the program's end is a return.
bool straight_run(
    const CodeProgram &program,
    const std::map<const CodeBlockList *, Continuation> &continues,
    const CodeBlockList *list, std::size_t from, std::vector<uint32_t> &blocks,
    const CodeStatement *&out) {
  static const CodeStatement end_of_program = [] {
    CodeStatement end;
    end.kind = CodeStatement::Return;
    return end;
  }();
  for (;;) {
    for (std::size_t i = from; i < list->size(); ++i) {
      const CodeStatement &s = (*list)[i];
      if (s.kind == CodeStatement::Block) {
        blocks.push_back(s.block);
        continue;
      }
      if (s.kind != CodeStatement::Return)
        return false;
      if (s.has_block)
        blocks.push_back(s.block);
      out = &s;
      return true;
    }
    if (list == &program.statements) {
      out = &end_of_program;
      return true;
    }
    const auto next = continues.find(list);
    if (next == continues.end() || next->second.list == nullptr)
      return false;
    list = next->second.list;
    from = next->second.index;
  }
}

bool same_way_out(const CodeStatement &a, const CodeStatement &b) {
  return a.exit == b.exit && a.target == b.target;
}

/// The statements at the end of `arm` that run copies of exactly `blocks`
/// and leave as `out` does; 0 when the arm does not end so, or when they
/// are the whole arm.
std::size_t repeated_tail(const CodeBlockList &arm,
                          const std::vector<uint32_t> &blocks,
                          const CodeStatement &out) {
  if (arm.empty() || arm.back().kind != CodeStatement::Return ||
      !same_way_out(arm.back(), out))
    return 0;
  std::size_t left = blocks.size();
  std::size_t end = arm.size() - 1; // statements before `end` still to match
  if (arm.back().has_block) {
    if (left == 0 || arm.back().block != blocks[left - 1])
      return 0;
    --left;
  }
  for (; left > 0; --left) {
    if (end == 0)
      return 0;
    const CodeStatement &s = arm[end - 1];
    if (s.kind != CodeStatement::Block || !s.copy ||
        s.block != blocks[left - 1])
      return 0;
    --end;
  }
  if (end == 0)
    return 0;
  return arm.size() - end;
}

} // namespace

std::size_t drop_repeated_tails(CodeProgram &program) {
  std::map<const CodeBlockList *, Continuation> continues;
  const std::vector<CodeBlockList *> lists =
      statement_lists(program, continues);
  std::size_t shortened = 0;
  for (auto list = lists.rbegin(); list != lists.rend(); ++list)
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
      CodeStatement &s = (**list)[i];
      if (s.kind != CodeStatement::If)
        continue;
      std::vector<uint32_t> blocks;
      const CodeStatement *out = nullptr;
      if (!straight_run(program, continues, *list, i + 1, blocks, out) ||
          blocks.empty())
        continue;
      for (CodeBlockList *arm : {&s.then_body, &s.else_body}) {
        const std::size_t cut = repeated_tail(*arm, blocks, *out);
        if (cut == 0)
          continue;
        arm->resize(arm->size() - cut);
        ++shortened;
      }
    }
  return shortened;
}

} // namespace analysis

} // namespace structure

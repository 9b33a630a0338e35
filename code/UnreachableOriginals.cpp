// Finds the dead runs, then the first copy of each block they place.
#include "UnreachableOriginals.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

namespace {

bool is_jump(const CodeStatement &s) {
  return s.kind == CodeStatement::Break || s.kind == CodeStatement::Continue ||
         s.kind == CodeStatement::Goto || s.kind == CodeStatement::Return;
}

/// Calls `use` on every statement with its list and index, in the order
/// the program is written (a statement before the statements inside it).
template <typename Use> void in_order(CodeProgram &program, Use use) {
  std::vector<std::pair<CodeBlockList *, std::size_t>> work{
      {&program.statements, 0}};
  while (!work.empty()) {
    auto &top = work.back();
    if (top.second >= top.first->size()) {
      work.pop_back();
      continue;
    }
    CodeBlockList *list = top.first;
    CodeStatement &s = (*list)[top.second];
    use(*list, top.second, s);
    ++top.second;
    // Pushed last first, so they are walked in written order.
    work.emplace_back(&s.default_case.body, 0);
    for (auto arm = s.cases.rbegin(); arm != s.cases.rend(); ++arm)
      work.emplace_back(&arm->body, 0);
    work.emplace_back(&s.body, 0);
    work.emplace_back(&s.else_body, 0);
    work.emplace_back(&s.then_body, 0);
  }
}

struct Run {
  CodeBlockList *list;
  std::size_t begin, end;
};

} // namespace

std::size_t place_unreachable_at_copies(CodeProgram &program) {
  std::set<uint32_t> goto_targets;
  in_order(program, [&](CodeBlockList &, std::size_t, CodeStatement &s) {
    if (s.kind == CodeStatement::Goto)
      goto_targets.insert(s.block);
  });
  // The dead runs, and the statements in them.
  std::vector<Run> runs;
  std::set<const CodeStatement *> dead;
  in_order(program, [&](CodeBlockList &list, std::size_t i, CodeStatement &) {
    if (i == 0 || !is_jump(list[i - 1]) || dead.count(&list[i - 1]))
      return;
    std::size_t end = i;
    while (end < list.size() &&
           (list[end].kind == CodeStatement::Return ||
            (list[end].kind == CodeStatement::Block &&
             !(!list[end].copy && goto_targets.count(list[end].block)))))
      ++end;
    if (end == i)
      return;
    runs.push_back({&list, i, end});
    for (std::size_t k = i; k < end; ++k)
      dead.insert(&list[k]);
  });
  if (runs.empty())
    return 0;
  // The first live copy of each block.
  std::map<uint32_t, CodeStatement *> first_copy;
  in_order(program, [&](CodeBlockList &, std::size_t, CodeStatement &s) {
    if (s.kind == CodeStatement::Block && s.copy && !dead.count(&s))
      first_copy.emplace(s.block, &s);
  });
  std::vector<Run> removed;
  for (const Run &run : runs) {
    bool all_copied = true;
    for (std::size_t k = run.begin; k < run.end && all_copied; ++k) {
      const CodeStatement &s = (*run.list)[k];
      if (s.kind == CodeStatement::Block && !s.copy)
        all_copied = first_copy.count(s.block) != 0;
    }
    if (!all_copied)
      continue;
    for (std::size_t k = run.begin; k < run.end; ++k) {
      const CodeStatement &s = (*run.list)[k];
      if (s.kind == CodeStatement::Block && !s.copy)
        first_copy[s.block]->copy = false;
    }
    removed.push_back(run);
  }
  // In the reverse of the program's order: later runs of a list before
  // earlier ones, and runs in nested lists before the lists that hold them,
  // so no erasure moves a list or a place still to be changed.
  for (auto run = removed.rbegin(); run != removed.rend(); ++run)
    run->list->erase(
        run->list->begin() + static_cast<std::ptrdiff_t>(run->begin),
        run->list->begin() + static_cast<std::ptrdiff_t>(run->end));
  return removed.size();
}

} // namespace analysis

} // namespace structure

// Finds each goto's target placement and the straight tail from it to the
// routine's end, then puts copies of the small tails where the gotos were.
#include "SharedTails.h"

#include <algorithm>
#include <map>
#include <utility>

namespace structure {

namespace analysis {

namespace {

struct Place {
  CodeBlockList *list;
  std::size_t index;
  /// The list's number in the walk: a list comes before those nested in
  /// its statements.
  std::size_t order;
};

/// The copies that run what follows `place` up to the routine's end, when
/// that is a straight run of blocks within `limit` instructions; empty
/// when it is not.
CodeBlockList tail_copies(const Place &place, const CodeBlockList *top,
                          const std::vector<std::size_t> &sizes,
                          std::size_t limit) {
  CodeBlockList copies;
  std::size_t total = 0;
  const CodeBlockList &list = *place.list;
  for (std::size_t i = place.index; i < list.size(); ++i) {
    const CodeStatement &s = list[i];
    if (s.kind != CodeStatement::Block && s.kind != CodeStatement::Return)
      return {};
    if (s.kind == CodeStatement::Block || s.has_block) {
      total += s.block < sizes.size() ? sizes[s.block] : limit + 1;
      if (total > limit)
        return {};
    }
    CodeStatement copy = s;
    if (s.kind == CodeStatement::Block || s.has_block)
      copy.copy = true;
    copies.push_back(std::move(copy));
    if (s.kind == CodeStatement::Return)
      return copies;
  }
  // Off the end of the program: the routine ends.
  if (place.list != top)
    return {};
  CodeStatement end;
  end.kind = CodeStatement::Return;
  copies.push_back(std::move(end));
  return copies;
}

} // namespace

std::size_t copy_shared_tails(CodeProgram &program,
                              const std::vector<std::size_t> &sizes) {
  // The placement of every block and the place of every goto.
  std::map<uint32_t, Place> placed;
  std::vector<Place> gotos;
  std::vector<CodeBlockList *> work{&program.statements};
  std::size_t order = 0;
  while (!work.empty()) {
    CodeBlockList *list = work.back();
    work.pop_back();
    ++order;
    for (std::size_t i = 0; i < list->size(); ++i) {
      CodeStatement &s = (*list)[i];
      if (s.kind == CodeStatement::Block && !s.copy)
        placed.emplace(s.block, Place{list, i, order});
      if (s.kind == CodeStatement::Goto)
        gotos.push_back({list, i, order});
      push_inner_lists(s, work);
    }
  }
  // Nested lists before the lists that hold them (a change of a list moves
  // its statements and the lists inside them), each from its back, so that
  // every place not yet changed stays where it was.
  std::sort(gotos.begin(), gotos.end(), [](const Place &a, const Place &b) {
    return a.order != b.order ? a.order > b.order : a.index > b.index;
  });
  std::vector<std::pair<Place, CodeBlockList>> replacements;
  for (const Place &place : gotos) {
    const auto target = placed.find((*place.list)[place.index].block);
    if (target == placed.end())
      continue;
    CodeBlockList copies = tail_copies(target->second, &program.statements,
                                       sizes, kSharedTailLimit);
    if (!copies.empty())
      replacements.emplace_back(place, std::move(copies));
  }
  for (auto &replacement : replacements) {
    CodeBlockList &list = *replacement.first.list;
    const std::size_t at = replacement.first.index;
    CodeBlockList &copies = replacement.second;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at),
                std::make_move_iterator(copies.begin()),
                std::make_move_iterator(copies.end()));
  }
  return replacements.size();
}

} // namespace analysis

} // namespace structure

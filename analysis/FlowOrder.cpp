// Flow order of a region's members: a topological order over the edges
// between them, ties and cycles broken by first block id.
#include "FlowOrder.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace structure {

namespace analysis {

uint32_t first_block_id(const RegionNode *node) {
  return node->is_region ? node->first_block->id : node->block->id;
}

std::vector<const RegionNode *>
in_flow_order(const std::vector<const RegionNode *> &all) {
  std::vector<const RegionNode *> order;
  if (all.empty())
    return order;
  // Members by position; a region has few, so a sorted vector of
  // (creation number, position) finds them.
  std::vector<std::pair<uint64_t, std::size_t>> index;
  for (std::size_t i = 0; i < all.size(); ++i)
    index.push_back({all[i]->number, i});
  std::sort(index.begin(), index.end());
  const std::size_t none = all.size();
  auto position_of = [&index, none](const RegionNode *node) {
    auto at =
        std::lower_bound(index.begin(), index.end(),
                         std::pair<uint64_t, std::size_t>(node->number, 0));
    return at != index.end() && at->first == node->number ? at->second : none;
  };

  // In-degree of each member over the edges between members, edges into
  // the entry member left out.
  std::vector<std::size_t> waiting(all.size(), 0);
  for (const RegionNode *member : all)
    for (const RegionNode *successor : member->succs) {
      const std::size_t at = position_of(successor);
      if (at != none && at != 0 && successor != member)
        ++waiting[at];
    }

  using Ready = std::pair<uint32_t, std::size_t>; // first block id, position
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  std::vector<bool> placed(all.size(), false);
  // Members not yet placed, lowest first block id first, for cycles.
  std::vector<Ready> by_id;
  for (std::size_t i = 0; i < all.size(); ++i)
    by_id.push_back({first_block_id(all[i]), i});
  std::sort(by_id.begin(), by_id.end());
  std::size_t next_unplaced = 0;

  ready.push({first_block_id(all[0]), 0});
  while (order.size() < all.size()) {
    if (ready.empty()) {
      while (placed[by_id[next_unplaced].second])
        ++next_unplaced;
      ready.push(by_id[next_unplaced]);
    }
    const std::size_t i = ready.top().second;
    ready.pop();
    if (placed[i])
      continue;
    placed[i] = true;
    order.push_back(all[i]);
    for (const RegionNode *successor : all[i]->succs) {
      const std::size_t at = position_of(successor);
      if (at == none || at == 0 || placed[at])
        continue;
      if (--waiting[at] == 0)
        ready.push({first_block_id(successor), at});
    }
  }
  return order;
}

} // namespace analysis

} // namespace structure

// Collapsing a recognised region: a new region node takes over the members'
// outside edges, records them as children and gets a block of its own.
#include "Reducer.h"

namespace structure {

namespace analysis {

RegionNode *Reducer::collapse(NodeSet &node_set, int region_type,
                              NodeSet &members, RegionNode *entry,
                              RegionNode *follow) {
  RegionNode *region = new_node();
  adopt_members(node_set, region, members);
  region->is_region = true;
  region->entry = entry;
  region->first_block = first_block_of(entry);
  uint32_t id = cfg->allocate_id();
  region->block = cfg->add_block(ir::BasicBlock(entry->block->label, id, {}));
  region->has_loop_follow = false;
  region->loop_follow = nullptr;
  region->is_latch = false;
  region->parent = nullptr;
  region->follow_block =
      follow != nullptr ? first_block_of(follow) : cfg->blocks_end();
  // Only loop regions keep their blocks (the side-edge pass reads them);
  // keeping them for every region would cost the square of the routine's
  // size for deeply nested regions.
  if (region_type == SelfLoop || region_type == NaturalLoop)
    for (RegionNode *member : members)
      collect_blocks(member, region->blocks);
  region->region_type = region_type;
  region->leaf_count = 0;
  for (RegionNode *member : members)
    region->leaf_count += member->leaf_count;
  return region;
}

void Reducer::adopt_members(NodeSet &node_set, RegionNode *region,
                            NodeSet &members) {
  rewire(node_set, region, members);
  for (RegionNode *member : members) {
    region->children.push_back(member);
    member->parent = region;
  }
}

void Reducer::rewire(NodeSet &node_set, RegionNode *region, NodeSet &members) {
  insert_node(node_set, region);
  for (RegionNode *member : members) {
    for (RegionNode *s : member->succs) {
      if (members.count(s))
        continue;
      edge_changing(member, s);
      region->succs.insert(s);
      s->preds.insert(region);
      s->preds.erase(member);
      edge_changing(region, s);
    }
    for (RegionNode *p : member->preds) {
      if (members.count(p))
        continue;
      edge_changing(p, member);
      region->preds.insert(p);
      touch(p);
      p->succs.insert(region);
      p->succs.erase(member);
      edge_changing(p, region);
    }
    auto at = node_set.find(member);
    if (at != node_set.end())
      erase_node(node_set, at);
  }
}

} // namespace analysis

} // namespace structure

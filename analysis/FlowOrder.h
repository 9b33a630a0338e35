// The order in which control passes through the members of a region, shared
// by the code view and the structured writers (DOT, JSON).
#pragma once

#include "StructuralAnalysis.h"

#include <cstdint>
#include <vector>

namespace structure {

namespace analysis {

/// The id of the first leaf block of `node` (a region records it when it is
/// formed).
uint32_t first_block_id(const RegionNode *node);

/// `members` (the region's entry first) in flow order: the entry, then each
/// member after every member with an edge to it (edges into the entry and
/// self edges ignored), the one with the lowest first block id first among
/// those ready at once; a member left waiting on a cycle goes next by lowest
/// first block id.
std::vector<const RegionNode *>
in_flow_order(const std::vector<const RegionNode *> &members);

} // namespace analysis

} // namespace structure

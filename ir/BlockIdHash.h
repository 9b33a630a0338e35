// Hashing of block handles for the graph's own working sets and maps.
//
// A block is hashed by its `id` and compared by identity (two handles are
// equal when they designate the same block), so neither membership nor any
// result depends on memory addresses or on the standard library's hashing.
#pragma once

#include "ControlFlowGraph.h"

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace structure {

namespace ir {

/// Hash of a block handle: the block's id. Blocks with equal ids share a
/// bucket and are told apart by identity.
struct BlockIdHash {
  size_t operator()(ConstBlockHandle block) const { return block->id; }
};

/// Set of blocks by identity.
using BlockIdentitySet = std::unordered_set<ConstBlockHandle, BlockIdHash>;

/// Map from blocks, by identity, to `Value`.
template <typename Value>
using BlockIdentityMap =
    std::unordered_map<ConstBlockHandle, Value, BlockIdHash>;

} // namespace ir

} // namespace structure

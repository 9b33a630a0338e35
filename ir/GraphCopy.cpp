// Copy assignment of a control-flow graph: the target becomes an independent
// copy with its own blocks, cloned instructions and edges between the copied
// blocks.
#include "BlockIdHash.h"
#include "ControlFlowGraph.h"

namespace structure {

namespace ir {

ControlFlowGraph &ControlFlowGraph::operator=(const ControlFlowGraph &other) {
  if (this == &other)
    return *this;

  clear();
  // The fixed blocks keep their own labels and carry over only their ids.
  entry_handle->id = other.entry_handle->id;
  exit_handle->id = other.exit_handle->id;

  BlockIdentityMap<BlockHandle> block_map;
  for (ConstBlockHandle block = other.blocks_begin();
       block != other.blocks_end(); ++block) {
    if (block == other.entry_block())
      block_map.emplace(block, entry_handle);
    else if (block == other.exit_block())
      block_map.emplace(block, exit_handle);
    else
      block_map.emplace(block, add_block(BasicBlock(block->label, block->id,
                                                    block->instructions)));
  }

  // Edges are added in the source's order, so every adjacency vector comes
  // out in the source's edge order.
  for (ConstEdgeHandle e_it = other.edge_list_begin();
       e_it != other.edge_list_end(); ++e_it) {
    auto head = block_map.find(e_it->head);
    if (head == block_map.end())
      assertion_failure(792, "block_map.count( e_it->head )");
    auto tail = block_map.find(e_it->tail);
    if (tail == block_map.end())
      assertion_failure(793, "block_map.count( e_it->tail )");
    add_edge(Edge(head->second, tail->second, e_it->type));
  }
  return *this;
}

} // namespace ir

} // namespace structure

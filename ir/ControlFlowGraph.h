// The control-flow graph of one routine.
//
// A `ControlFlowGraph` owns its blocks and edges by value in two node-based
// lists, so a `BlockHandle` or `EdgeHandle` (a list iterator) stays valid while
// its element stays in the graph, whatever else is inserted or removed. Every
// block keeps four adjacency vectors (`successors`, `predecessors`,
// `in_edges`, `out_edges`) in the order the edges were added. The graph always
// holds two fixed blocks, "entry" (id 0) and "exit" (id 1), first and second in
// its block list.
//
// Consistency checks write one line to standard output ("ControlFlowGraph.cpp
// : LINE Assertion message: TEXT") and then fail through the assertion
// facility. They are on in every build type.
#pragma once

#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace structure {

namespace ir {

struct BasicBlock;
struct Edge;

using BlockList = std::list<BasicBlock>;
using EdgeList = std::list<Edge>;
/// Stable reference to a block of a graph; compared by identity.
using BlockHandle = BlockList::iterator;
using ConstBlockHandle = BlockList::const_iterator;
/// Stable reference to an edge of a graph; compared by identity.
using EdgeHandle = EdgeList::iterator;
using ConstEdgeHandle = EdgeList::const_iterator;
using BlockPointerVector = std::vector<BlockHandle>;
using EdgePointerVector = std::vector<EdgeHandle>;

/// A typed edge from `head` (source) to `tail` (destination).
struct Edge {
  enum Type : int32_t { Branch = 0, FallThrough = 1, Invalid = 2 };

  BlockHandle head;
  BlockHandle tail;
  int32_t type;

  Edge(BlockHandle head, BlockHandle tail, int32_t type)
      : head(head), tail(tail), type(type) {}
};

/// "branch" for 0, "fallthrough" for 1, "Invalid" for every other value.
std::string edge_type_name(int32_t type);

/// Base class of the instructions a block can hold.
class Instruction {
public:
  std::string text;
  std::string detail;
  int32_t instruction_set = 6; // x86

  Instruction() = default;
  Instruction(const Instruction &other) = default;
  Instruction &operator=(const Instruction &other) = default;

  /// A copy of `text`.
  virtual std::string to_string() const;
  virtual ~Instruction();
  /// Empty for the base class.
  virtual std::string validity_message() const;
  /// With `make_copy` a new heap copy the caller owns; without, this object.
  virtual Instruction *clone(bool make_copy);
};

/// A basic block. A block stored in a graph owns the instructions its list
/// points to; any other `BasicBlock` value never deletes them.
struct BasicBlock {
  /// Attribute texts for `ControlFlowGraph::write_dot`; derive to draw
  /// differently.
  class DotFormatter {
  public:
    virtual ~DotFormatter();
    /// A diamond with the label, quotes and backslashes escaped.
    virtual std::string entry_attributes(const BasicBlock &block) const;
    /// A square with the label, quotes and backslashes escaped.
    virtual std::string exit_attributes(const BasicBlock &block) const;
    /// Blue for a branch, dotted for an invalid edge, nothing otherwise.
    virtual std::string edge_attributes(const Edge &edge) const;
    /// A record of the label and each instruction's text, each through
    /// `escape_record_text`.
    virtual std::string block_attributes(const BasicBlock &block) const;
  };

  std::list<Instruction *> instructions;
  std::string label;
  std::string remark;
  uint32_t id = 0;
  BlockPointerVector successors;
  BlockPointerVector predecessors;
  EdgePointerVector in_edges;
  EdgePointerVector out_edges;

  /// Copies the label and id and deep-copies (`clone(true)`) every
  /// instruction; `remark` and the adjacency vectors start empty.
  BasicBlock(const std::string &label, uint32_t id,
             const std::list<Instruction *> &instructions);
  /// Member-wise: instruction pointers are shared, not cloned.
  BasicBlock(const BasicBlock &other) = default;
  BasicBlock &operator=(const BasicBlock &other) = default;
  /// Does not delete the instructions.
  ~BasicBlock() = default;

  /// Deletes every non-null instruction and empties the list.
  void delete_instructions();

  // Edge lookups. "First" is the earliest added. The lookups that must find
  // an edge end the program with a consistency message when none matches.

  /// First fall-through edge out of the block.
  EdgeHandle fallthrough_edge();
  ConstEdgeHandle fallthrough_edge() const;
  bool has_fallthrough_exit() const;
  /// First branch edge out of the block.
  EdgeHandle branch_edge();
  ConstEdgeHandle branch_edge() const;
  bool has_branch_exit() const;
  /// First edge out of the block whose tail is `to`.
  EdgeHandle edge_to(BlockHandle to);
  ConstEdgeHandle edge_to(ConstBlockHandle to) const;
  /// Position in `in_edges` of the first edge from `from`, or its end.
  EdgePointerVector::iterator in_edge_position(BlockHandle from);
  EdgePointerVector::const_iterator
  in_edge_position(ConstBlockHandle from) const;
  /// Position in `out_edges` of the first edge to `to`, or its end.
  EdgePointerVector::iterator out_edge_position(BlockHandle to);
  EdgePointerVector::const_iterator
  out_edge_position(ConstBlockHandle to) const;
};

/// Text for a field of a quoted DOT record label that shows `text` as it
/// is: every "{" becomes "[" and every "}" becomes "]"; a backslash is put
/// before every `"`, `|`, `<`, `>` and backslash, which would otherwise end
/// the quoted string or split the record into fields and ports. Any other
/// text comes back unchanged.
std::string escape_record_text(const std::string &text);

/// Text for a quoted DOT string that shows `text` as it is: a backslash is
/// put before every `"` and backslash. Any other text comes back unchanged.
std::string escape_quoted_text(const std::string &text);

class ControlFlowGraph {
public:
  BlockList block_list;
  EdgeList edge_list;
  BlockHandle entry_handle;
  BlockHandle exit_handle;
  uint32_t next_id = 2;

  /// A graph of "entry" (id 0) and "exit" (id 1), no edges, next id 2.
  ControlFlowGraph();
  /// Makes this an independent copy of `other` (cloned instructions, edges
  /// between the copied blocks, next id 2). Self-assignment does nothing.
  ControlFlowGraph &operator=(const ControlFlowGraph &other);
  ControlFlowGraph(const ControlFlowGraph &) = delete;
  /// `clear()`, which deletes every block's instructions.
  ~ControlFlowGraph();

  BlockHandle entry_block() { return entry_handle; }
  ConstBlockHandle entry_block() const { return entry_handle; }
  BlockHandle exit_block() { return exit_handle; }
  ConstBlockHandle exit_block() const { return exit_handle; }

  /// Returns the next block id and advances it (2 on a new graph).
  uint32_t allocate_id();
  /// Appends a copy of `block` and returns its handle; the id is the caller's.
  BlockHandle add_block(const BasicBlock &block);
  /// Appends the edge and updates the four adjacency vectors of its ends.
  /// A second fall-through edge into one block ends the program.
  EdgeHandle add_edge(const Edge &edge);

  BlockHandle blocks_begin() { return block_list.begin(); }
  BlockHandle blocks_end() { return block_list.end(); }
  ConstBlockHandle blocks_begin() const { return block_list.begin(); }
  ConstBlockHandle blocks_end() const { return block_list.end(); }
  EdgeHandle edge_list_begin() { return edge_list.begin(); }
  EdgeHandle edge_list_end() { return edge_list.end(); }
  ConstEdgeHandle edge_list_begin() const { return edge_list.begin(); }
  ConstEdgeHandle edge_list_end() const { return edge_list.end(); }

  /// Number of blocks, the fixed two included. O(1).
  size_t size() const { return block_list.size(); }
  bool empty() const { return block_list.empty(); }
  /// Deletes all instructions, drops every block and edge and starts again
  /// with new entry and exit blocks; every earlier handle becomes invalid.
  void clear();
  /// Sets the next id to the largest block id plus 1.
  void recompute_next_id();

  // Graph surgery. Each keeps the adjacency vectors consistent with the
  // edge list.

  /// Removes the edge; returns the edge that followed it in the edge list.
  EdgeHandle erase_edge(EdgeHandle edge);
  /// Removes the block with all its edges and deletes its instructions;
  /// returns the block that followed it. Not for the entry or exit block.
  BlockHandle erase_block(BlockHandle block);
  /// Replaces the edge by a copy of `block` and edges of the same type into
  /// and out of it; returns (edge in, edge out).
  std::pair<EdgeHandle, EdgeHandle> divide_edge(EdgeHandle edge,
                                                const BasicBlock &block);
  /// Moves the instructions from index `instruction` on, and every outgoing
  /// edge, to a new block joined to `block` by an edge of `type`. The new
  /// block is named `label`, or the old label with "_split" when empty.
  BlockHandle divide_block(BlockHandle block, unsigned instruction,
                           Edge::Type type, const std::string &label);
  /// A new block without edges, labelled LABEL_cloned`suffix`, fresh id and
  /// cloned instructions.
  BlockHandle duplicate_block(BlockHandle block, const std::string &suffix);

  // Block orderings; none changes the graph, none recurses.

  /// From the entry block, each block after all its predecessors where a
  /// cycle allows; a cycle is entered at the first unvisited successor of the
  /// earliest placed block. Blocks with equal labels count as one (only the
  /// first is listed); blocks the entry block does not reach are left out.
  BlockPointerVector topological_order();
  /// The same from the exit block, along predecessors.
  BlockPointerVector reverse_topological_order();
  /// Depth-first from the entry block, marking blocks when pushed; the
  /// successor pushed last is visited first.
  BlockPointerVector pre_order();
  /// Depth-first from the entry block; the entry block comes last (and once
  /// more where an edge leads back into it).
  BlockPointerVector post_order();
  /// Every block that falls through to another is followed by it at once;
  /// each fall-through run starts at its first block. After a run the next
  /// is the last still unplaced branch target of the last block, or else the
  /// unplaced block with the lowest id (list position breaks ties). A block
  /// falling through to more than one block ends the program. Where the
  /// fall-through edges form a cycle, the blocks not yet placed follow in
  /// that same id order.
  BlockPointerVector layout_order();

  /// Writes the graph in the DOT language and returns `stream`: node bb_N is
  /// the block at position N of the block list, with the formatter's
  /// attributes; then one line per edge in edge-list order.
  std::ostream &write_dot(std::ostream &stream,
                          const BasicBlock::DotFormatter &formatter) const;
  /// The same with the default formatter.
  std::ostream &write_dot(std::ostream &stream) const;
};

/// Writes "ControlFlowGraph.cpp : LINE Assertion message: MESSAGE" to standard
/// output, then fails the assertion `expression` at that line. Never returns.
[[noreturn]] void consistency_failure(unsigned line, const std::string &message,
                                      const char *expression);
/// Fails the assertion `expression` at `line` of ControlFlowGraph.cpp without a
/// message line. Never returns.
[[noreturn]] void assertion_failure(unsigned line, const char *expression);

} // namespace ir

} // namespace structure

// Structural analysis of one control-flow graph.
//
// The analysis works on a region graph of its own. A node (`RegionNode`) is
// first a leaf that stands for one basic block; a region is a node that
// replaced a set of member nodes (its `children`) when the analysis
// recognised them as one single-entry structure: a chain (`Block`), an
// if-then, an if-then-else, a case, a self loop or a two-node natural loop.
// A region's entry is the member control enters it through; its follow is the
// node control reaches when it leaves the region (the join after a branch, the
// exit of a loop), or none. The latch of a loop is the member whose edge back
// into the loop's header closes the loop. An unstructured branch is a
// region-graph edge that the analysis gave up (removed) because no region
// could be formed around it; its block-level branches are recorded.
//
// Every set of nodes is ordered by the number each node receives when it is
// created (leaves in block-list order, then regions in the order they are
// made), so the course of the analysis and its reports never depend on memory
// addresses. Block sets are ordered by block id.
//
// The reduction repeats passes: number the live nodes depth-first from the
// entry node, walk them in post-order offering each to the recognisers, and
// collapse the first region found; when nothing is found, fall-back passes
// give up chosen edges. It ends when one node, the root region, is left.
//
// Giving up a loop's side entries and stray exits can leave code that the
// entry node no longer reaches; it is pruned from the region graph. In
// fragments mode each such piece of code is reduced afterwards on its own,
// from the node that was cut off: a fragment, with a root region of its own.
#pragma once

#include "ControlFlowGraph.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

/// Kinds of region; 0 and 7 are the recognisers' "nothing" and "changed".
enum RegionType : int {
  NoRegion = 0,
  Block = 1,
  IfThen = 2,
  IfThenElse = 3,
  Case = 4,
  SelfLoop = 5,
  NaturalLoop = 6,
  Changed = 7,
};

/// Depth-first class of a region-graph edge.
enum EdgeClass : int {
  TreeEdge = 0,
  ForwardEdge = 1,
  BackEdge = 2,
  CrossEdge = 3,
};

struct RegionNode;

/// Orders nodes by creation number.
struct CreationOrder {
  bool operator()(const RegionNode *a, const RegionNode *b) const;
};
using NodeSet = std::set<RegionNode *, CreationOrder>;

/// The classes recorded for the edges from one node, by the creation number
/// of the target, held in a sorted vector (a node has few); a lookup reads no
/// other node.
class EdgeClasses {
public:
  using Entry = std::pair<uint64_t, int>;
  using iterator = std::vector<Entry>::const_iterator;

  iterator begin() const { return entries.begin(); }
  iterator end() const { return entries.end(); }
  iterator find(const RegionNode *target) const;
  /// The class recorded for `target`, recorded as `TreeEdge` (0) first when
  /// none is.
  int &operator[](const RegionNode *target);
  void clear() { entries.clear(); }

private:
  std::vector<Entry> entries;
  iterator lower_bound(const RegionNode *target) const;
};

/// The neighbours of a node (its predecessors or successors) in creation
/// order, held in a sorted vector: a node has few, and a vector is small and
/// quick to walk. Offers the part of the `std::set` interface the analysis
/// uses; inserting or erasing invalidates iterators.
class NeighbourSet {
public:
  using value_type = RegionNode *;
  using iterator = std::vector<RegionNode *>::const_iterator;
  using const_iterator = iterator;

  NeighbourSet() = default;
  NeighbourSet(std::initializer_list<RegionNode *> nodes) {
    for (RegionNode *n : nodes)
      insert(n);
  }

  iterator begin() const { return items.begin(); }
  iterator end() const { return items.end(); }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void clear() { items.clear(); }
  /// The first element not ordered before `node`.
  iterator lower_bound(const RegionNode *node) const;
  /// The first element ordered after `node`.
  iterator upper_bound(const RegionNode *node) const;
  iterator find(const RegionNode *node) const {
    iterator at = lower_bound(node);
    return at != end() && *at == node ? at : end();
  }
  size_t count(const RegionNode *node) const { return find(node) != end(); }
  /// Adds `node` unless present: its position, and whether it was added.
  std::pair<iterator, bool> insert(RegionNode *node) {
    iterator at = lower_bound(node);
    if (at != end() && *at == node)
      return {at, false};
    return {items.insert(at, node), true};
  }
  size_t erase(const RegionNode *node) {
    iterator at = find(node);
    if (at == end())
      return 0;
    items.erase(at);
    return 1;
  }
  iterator erase(iterator at) { return items.erase(at); }
  bool operator==(const NeighbourSet &other) const {
    return items == other.items;
  }
  bool operator!=(const NeighbourSet &other) const {
    return items != other.items;
  }

private:
  std::vector<RegionNode *> items;
};

/// Orders blocks by id (identity breaks ties between equal ids).
struct BlockIdOrder {
  bool operator()(const ir::BlockHandle &a, const ir::BlockHandle &b) const {
    if (a->id != b->id)
      return a->id < b->id;
    return &*a < &*b;
  }
};
using BlockSet = std::set<ir::BlockHandle, BlockIdOrder>;

/// A block-level branch (source block, destination block).
using BlockPair = std::pair<ir::BlockHandle, ir::BlockHandle>;

class Reducer;

/// What the resumable numbering keeps of a node: the node the walk entered
/// this one from, the last successor it took, how many nodes were finished
/// when it entered this one, and the successors as they stood when the
/// current pass started (valid while `touch_stamp` equals the pass number).
/// Only the analysis reads or writes it. It lives in the node rather than in
/// a table beside the nodes because the walk reads it together with the
/// node's own fields: a table made the benchmark's large routines full of
/// jumps about a quarter slower.
class ResumeMarks {
  friend class Reducer;
  RegionNode *dfs_parent = nullptr;
  RegionNode *dfs_cursor = nullptr;
  int finished_before = 0;
  uint64_t touch_stamp = 0;
  NeighbourSet saved_succs;
};

/// Code the routine's entry does not reach in the region graph once the
/// reduction gave up the branches into it, reduced on its own.
struct Fragment {
  /// The node control entered the code by: the target of a given-up branch,
  /// or the first pruned node no other fragment took in.
  RegionNode *entry;
  /// The one node the fragment's reduction left.
  RegionNode *root;
};

/// A node of the region graph: a leaf that stands for one basic block, or a
/// region that replaced its members. After `run` the nodes form the result,
/// read through the public fields below (which the analysis keeps up to date
/// and callers only read) and the arm accessors; the rest is the reduction's
/// scratch, private to it.
///
/// Reading the result: `StructuralAnalysis::root()` is the region holding the
/// whole routine. A region's `region_type` is its kind; its `children` are its
/// members in creation order; `entry` is the member control enters it by (the
/// header of a loop, the condition of an if, the first node of a chain), and
/// `block->label` equals the label of the leaf under that entry. A leaf's
/// `block` is the basic block it stands for. `first_block` is the first leaf
/// block under `entry`; `follow_block` the first leaf block of the node control
/// reaches when it leaves the region, or the graph's `blocks_end()` when there
/// is none. `then_arm()` and `else_arm()` tell the arms of an `IfThen` and an
/// `IfThenElse` apart.
//
// The fields the depth-first walk reads for every edge come first, so that
// they share the node's first cache lines.
struct RegionNode {
  /// Creation number: leaves in block-list order from 0, then regions in
  /// the order they were made. Every node set is ordered by it.
  uint64_t number = 0;

private:
  friend class Reducer;
  // Marks of the numbering, valid when the stamp equals the analysis's
  // current stamp.
  uint64_t numbered_stamp = 0;
  int preorder = 0;
  int postorder = 0;
  ResumeMarks resume;

public:
  /// Successors in the region graph (the last one the node was live in).
  NeighbourSet succs;

  /// False for a leaf, true for a region.
  bool is_region = false;
  /// Leaf: its basic block. Region: the empty block the collapse added, named
  /// like the region's entry.
  ir::BlockHandle block;
  /// Predecessors in the region graph (the last one the node was live in).
  NeighbourSet preds;
  /// Region: the member control enters it by. Leaf: null.
  RegionNode *entry = nullptr;
  /// The region this node is a member of; null for a root.
  RegionNode *parent = nullptr;
  /// Region: its members in creation order. Leaf: empty.
  std::vector<RegionNode *> children;
  /// Loop regions: branches from a block of the loop to a block outside it
  /// other than `follow_block`.
  std::vector<BlockPair> side_exits;
  /// Loop regions: branches into a block of the loop other than `first_block`.
  std::vector<BlockPair> side_entries;
  /// Region: the first leaf block under `entry`.
  ir::BlockHandle first_block;
  /// Region: the first leaf block of its follow, or `blocks_end()` of the
  /// graph when it has none.
  ir::BlockHandle follow_block;
  /// Every leaf block under the node, for leaves and loop regions; other
  /// regions leave it empty (their blocks are those of their members).
  BlockSet blocks;
  /// Block-level branches into this node given up as unstructured and
  /// recorded on it.
  std::vector<BlockPair> cut_edges_in;
  /// Region: its kind (`Block` to `NaturalLoop`). Leaf: 0.
  int region_type = 0;

  /// `IfThen`: its conditional arm. `IfThenElse`: the arm its outline writes
  /// under "if() {", the member after `entry` in creation order. Null for
  /// other nodes.
  const RegionNode *then_arm() const {
    if (region_type != IfThen && region_type != IfThenElse)
      return nullptr;
    return arm(0);
  }
  /// `IfThenElse`: the arm its outline writes under "else {", the last
  /// member other than `entry`. Null for other nodes.
  const RegionNode *else_arm() const {
    return region_type == IfThenElse ? arm(1) : nullptr;
  }

private:
  const RegionNode *arm(size_t index) const {
    for (const RegionNode *child : children)
      if (child != entry && index-- == 0)
        return child;
    return nullptr;
  }

  bool has_loop_follow = false;
  bool is_latch = false;
  RegionNode *loop_follow = nullptr;
  /// Set once the driver, restoring this header's hidden edge to its loop
  /// follow, created that edge where there had been only a path.
  bool created_follow_edge = false;
  /// Fragments mode: the successors the node had when it was pruned, less
  /// the edges given up since (the pruning strips the node from the sets of
  /// nodes pruned with it; these keep them).
  NeighbourSet kept_succs;

  /// Whether the node is in the analysis's `nodes` (kept by the operations
  /// that insert into or erase from it).
  bool in_nodes = false;
  /// The same for the node set of the fragment being reduced.
  bool in_fragment = false;

  /// Class recorded for the edge from this node to a successor, by the last
  /// numbering that met it; never cleared.
  EdgeClasses edge_class;

  // Marks of the path tests, valid when their stamp equals the analysis's
  // current stamp.
  uint64_t path_stamp = 0;
  uint64_t body_stamp = 0;
  uint64_t member_stamp = 0;

  /// The number of leaves under the node.
  size_t leaf_count = 1;
  /// An ancestor in the region tree nearer its root than `parent`, or null
  /// (a shortcut for finding the root above the node).
  RegionNode *ancestor_hint = nullptr;
};

inline bool CreationOrder::operator()(const RegionNode *a,
                                      const RegionNode *b) const {
  return a->number < b->number;
}

inline EdgeClasses::iterator
EdgeClasses::lower_bound(const RegionNode *target) const {
  return std::lower_bound(
      entries.begin(), entries.end(), target->number,
      [](const Entry &a, uint64_t number) { return a.first < number; });
}

inline EdgeClasses::iterator EdgeClasses::find(const RegionNode *target) const {
  iterator at = lower_bound(target);
  return at != end() && at->first == target->number ? at : end();
}

inline int &EdgeClasses::operator[](const RegionNode *target) {
  iterator at = lower_bound(target);
  if (at == end() || at->first != target->number)
    at = entries.insert(at, Entry(target->number, 0));
  return entries[at - entries.begin()].second;
}

inline NeighbourSet::iterator
NeighbourSet::lower_bound(const RegionNode *node) const {
  return std::lower_bound(items.begin(), items.end(), node,
                          [](const RegionNode *a, const RegionNode *b) {
                            return a->number < b->number;
                          });
}

inline NeighbourSet::iterator
NeighbourSet::upper_bound(const RegionNode *node) const {
  return std::upper_bound(items.begin(), items.end(), node,
                          [](const RegionNode *a, const RegionNode *b) {
                            return a->number < b->number;
                          });
}

/// The structural analysis of one control-flow graph: the entry point for
/// programs that use the library. Set the options, call `run` once, then read
/// the result: `root()` and the region tree under it (see `RegionNode`), the
/// unstructured branches, and in fragments mode the fragments. The code
/// view of the result, a statement tree, is built by `build_code_view`
/// (`CodeBuilder.h`).
class StructuralAnalysis {
public:
  /// Renumber the whole region graph in every pass instead of resuming the
  /// previous numbering; both give identical results (for tests).
  bool literal_numbering = false;
  /// Check every number and edge class of the resumed numbering against a
  /// full renumbering (slow; for tests). A mismatch ends the program with an
  /// internal-error message.
  bool check_numbering = false;
  /// Also reduce, after the routine, every piece of code that giving up a
  /// loop's side entries and exits cut off from the entry, and report each
  /// as a fragment after the outline, so that every block the entry block
  /// reaches in the control-flow graph is on an outline line.
  bool fragments_mode = false;
  /// Also reduce that cut-off code into fragments after the reports,
  /// without reporting them, for callers that show every block (the code
  /// view, `CodeBuilder.h`): `cut_off_fragments()` gives them. The reports,
  /// `unstructured_branches()` and `all_fragments()` stay as without it.
  /// Cut-off code of more than 512 nodes is left unreduced (its reduction
  /// would cost the square of its size).
  bool reduce_cut_off_code = false;
  /// Where the three reports go; standard error unless set before `run`.
  std::ostream *report_stream = &std::cerr;

  /// The analysis reads and writes `cfg` (each collapse appends a block) but
  /// does not own it; the graph must outlive the analysis.
  explicit StructuralAnalysis(ir::ControlFlowGraph *cfg);
  ~StructuralAnalysis();
  StructuralAnalysis(const StructuralAnalysis &) = delete;
  StructuralAnalysis &operator=(const StructuralAnalysis &) = delete;

  /// The whole analysis: builds the region graph, reduces it and writes the
  /// region tree, the outline and the unstructured branches to
  /// `report_stream`. Returns false, having written nothing, when a
  /// reduction pass could change nothing. Call it once.
  bool run();

  /// The root region after a successful `run`: the one node the reduction
  /// left. Null before `run` and after a run that could not progress.
  const RegionNode *root() const;
  /// The fragments after a successful `run` in `fragments_mode`, in the order
  /// they were reduced and reported; empty otherwise. No block is under two
  /// roots.
  const std::vector<Fragment> &all_fragments() const;
  /// The fragments of the code cut off from the entry, reported or not:
  /// `all_fragments()` in `fragments_mode`, else those that
  /// `reduce_cut_off_code` made, in the same order. A fragment whose
  /// reduction could not progress is missing, with every later one.
  const std::vector<Fragment> &cut_off_fragments() const;
  /// The branches given up while reducing the fragments that
  /// `reduce_cut_off_code` made, those back into the routine's code
  /// included; empty in `fragments_mode`, where `unstructured_branches()`
  /// holds them.
  const std::vector<BlockPair> &cut_off_branches() const;
  /// The graph analysed (with the blocks the collapses appended).
  const ir::ControlFlowGraph &graph() const;
  /// Every block-level branch given up as unstructured, in the order given
  /// up (the "Unstructured Branches:" report).
  const std::vector<BlockPair> &unstructured_branches() const;
  /// The number of reduction passes made.
  long pass_count() const;
  /// The leaf of `block`, or null.
  const RegionNode *leaf_of(ir::ConstBlockHandle block) const;
  /// Every node the analysis made, in creation order.
  const std::vector<std::unique_ptr<RegionNode>> &all_nodes() const;

private:
  std::unique_ptr<Reducer> reducer;
};

} // namespace analysis

} // namespace structure

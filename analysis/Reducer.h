// The machinery of the structural analysis: the region graph's operations,
// the depth-first numbering (full and resumed), the recognisers, the
// collapse, the reduction passes, the fragments and the reports, with the
// bookkeeping they share. Internal to the analysis library (and its tests);
// programs outside the project read the result through
// `StructuralAnalysis.h`.
#pragma once

#include "StructuralAnalysis.h"

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

/// Orders pairs of nodes by source node, then target node.
struct NodePairOrder {
  bool operator()(const std::pair<RegionNode *, RegionNode *> &x,
                  const std::pair<RegionNode *, RegionNode *> &y) const {
    if (x.first->number != y.first->number)
      return x.first->number < y.first->number;
    return x.second->number < y.second->number;
  }
};
/// Region-graph edges to give up, as (source, target) pairs.
using CutSet = std::set<std::pair<RegionNode *, RegionNode *>, NodePairOrder>;

class Reducer {
public:
  NodeSet nodes;
  std::vector<BlockPair> unstructured_branches;
  /// Leaf of each block by block identity; filled only when two blocks of
  /// the graph share an id (`leaf_of` finds leaves by id otherwise).
  std::unordered_map<const ir::BasicBlock *, RegionNode *> block_nodes;
  NodeSet unreachable_nodes;
  ir::ControlFlowGraph *cfg;
  int position = 0;
  int postorder_count = 0;
  int preorder_count = 0;
  /// Post-order number to node; index 0 is unused.
  std::vector<RegionNode *> postorder_node;
  /// Number of reduction passes made so far.
  long pass_count = 0;
  /// Renumber the whole region graph from the entry node in every pass (the
  /// straightforward method) instead of resuming the previous numbering.
  /// Both give identical results; the resumed one is much faster.
  bool literal_numbering = false;
  /// Check every number and edge class the resumed numbering hands out
  /// against a full renumbering of the same graph (slow; for tests). A
  /// mismatch ends the program with an internal-error message.
  bool check_numbering = false;
  /// Also reduce, after the routine, every piece of code that giving up a
  /// loop's side entries and exits cut off from the entry, and report each
  /// as a fragment after the outline, so that every block the entry block
  /// reaches in the control-flow graph is on an outline line. Off: the
  /// reports as without fragments.
  bool fragments_mode = false;
  /// Also reduce that cut-off code into fragments after the reports,
  /// without reporting them (`cut_off_fragments()` gives them).
  bool reduce_cut_off_code = false;
  /// Where the reports (and the reduction trace's separator lines) go;
  /// standard error unless the caller points it elsewhere before `run`.
  std::ostream *report_stream = &std::cerr;

  /// The analysis reads and writes `cfg` (each collapse appends a block) but
  /// does not own it.
  explicit Reducer(ir::ControlFlowGraph *cfg);
  Reducer(const Reducer &) = delete;
  Reducer &operator=(const Reducer &) = delete;

  /// The whole analysis: builds the region graph, reduces it and writes the
  /// region tree, the outline and the unstructured branches to standard
  /// error. Returns false, having written nothing, when a reduction pass
  /// could change nothing.
  bool run();

  /// The root region after a successful `run`: the one node the reduction
  /// left, whose `children` form the region tree. Null before `run` and
  /// after a run that could not progress.
  const RegionNode *root() const { return root_node; }

  /// The fragments after a successful `run` in `fragments_mode`, in the
  /// order they were reduced (and reported); empty otherwise. Each root is a
  /// region tree like `root()`'s; no block is under two roots.
  const std::vector<Fragment> &all_fragments() const { return fragments; }
  /// The fragments reported or not: `all_fragments()` in `fragments_mode`,
  /// else those that `reduce_cut_off_code` made.
  const std::vector<Fragment> &cut_off_fragments() const {
    return fragments_mode ? fragments : unreported_fragments;
  }
  bool keeps_cut_off_code() const {
    return fragments_mode || reduce_cut_off_code;
  }

  // --- A node's reduction state, for tests that set it up or inspect it --

  static bool &loop_follow_mark(RegionNode *node) {
    return node->has_loop_follow;
  }
  static RegionNode *&loop_follow_of(RegionNode *node) {
    return node->loop_follow;
  }
  static bool &latch_mark(RegionNode *node) { return node->is_latch; }
  static bool &follow_edge_created(RegionNode *node) {
    return node->created_follow_edge;
  }
  /// The class recorded for the pair (`from`, `to`), as a numbering left it.
  static int &recorded_class(RegionNode *from, RegionNode *to) {
    return from->edge_class[to];
  }

  // --- Region graph (RegionGraph.cpp) ---------------------------------------

  /// One leaf per block into `node_set`, then drops what the entry block's
  /// leaf does not reach.
  void build_nodes(NodeSet &node_set);
  /// Moves every node of `node_set` that `entry` does not reach into
  /// `unreachable_nodes`, detaching it from its live neighbours (its own
  /// `preds` and `succs` stay). One reachability walk.
  void prune_unreachable(NodeSet &node_set, RegionNode *entry);
  /// Clears the marks of the path tests; callers of `has_path` and
  /// `has_path_without_edge` do so first.
  void clear_path_marks() { ++path_stamp; }
  /// Whether `to` is reached from `from` along `succs` through nodes of
  /// `node_set` without entering `avoid` (null avoids nothing).
  bool has_path(RegionNode *from, RegionNode *to, const NodeSet &node_set,
                RegionNode *avoid);
  /// The same walk, forbidden to use the single edge `cut_from` -> `cut_to`.
  bool has_path_without_edge(RegionNode *from, RegionNode *to,
                             const NodeSet &node_set, RegionNode *cut_from,
                             RegionNode *cut_to);
  /// Whether `from` reaches `to` other than through the edge `cut_from` ->
  /// `to`.
  bool reaches_avoiding_edge(const NodeSet &node_set, RegionNode *from,
                             RegionNode *to, RegionNode *cut_from);
  /// Removes the edge `from` -> `to` and records the block-level branches it
  /// stood for: on `to.cut_edges_in` and/or in `unstructured_branches`.
  void give_up_edge(RegionNode *from, RegionNode *to, bool record_on_target,
                    bool record_globally);
  /// The node with no parent above `node` in the region tree (shortening
  /// the way there for the next search).
  RegionNode *root_above(RegionNode *node);
  /// Records the block-level branches the edge `from` -> `to` stands for.
  void record_given_up_branches(RegionNode *from, RegionNode *to,
                                bool record_on_target, bool record_globally);
  /// Adds every leaf block under `node` to `set`.
  void collect_blocks(RegionNode *node, BlockSet &set);
  /// The first leaf block of `node` (following entries down to a leaf).
  ir::BlockHandle first_block_of(RegionNode *node);

  // --- Depth-first numbering (DepthFirstNumbering.cpp) ----------------------

  /// Empties the numbering: no node numbered or visited, both counters 0.
  /// Edge classes stay.
  void reset_numbering();
  /// Numbers everything reachable from `node` that the current numbering has
  /// not visited, in pre- and post-order, and classifies every edge met.
  void number_nodes(NodeSet &node_set, RegionNode *node);

  // --- Collapse (Collapse.cpp) ----------------------------------------------

  /// Replaces `members` by one new region of `region_type` with entry
  /// `entry`; returns it. Appends the region's own block to `cfg`.
  RegionNode *collapse(NodeSet &node_set, int region_type, NodeSet &members,
                       RegionNode *entry, RegionNode *follow);
  /// `rewire`, then records the members as the region's children.
  void adopt_members(NodeSet &node_set, RegionNode *region, NodeSet &members);
  /// Moves the edges between members and outside nodes onto `region` and
  /// replaces the members by `region` in `node_set`.
  void rewire(NodeSet &node_set, RegionNode *region, NodeSet &members);

  // --- Acyclic recognition (AcyclicRecognition.cpp) -------------------------

  /// Chain, two-way or multi-way region starting at `node`: a `RegionType`,
  /// `NoRegion` or `Changed` (edges given up).
  int recognize_acyclic(NodeSet &node_set, RegionNode *node, NodeSet &members,
                        RegionNode *&region_entry, RegionNode *&follow,
                        RegionNode *entry);

  // --- Multi-way recognition (MultiwayRecognition.cpp) ----------------------

  bool match_case(NodeSet &node_set, RegionNode *head, RegionNode *&follow);
  bool match_case_with_default(NodeSet &node_set, RegionNode *head,
                               RegionNode *&follow);
  /// True when it gave up at least one edge.
  bool repair_case(NodeSet &node_set, RegionNode *head, RegionNode *entry);
  /// True when it gave up at least one edge.
  bool repair_case_with_default(NodeSet &node_set, RegionNode *head,
                                RegionNode *&follow, RegionNode *entry);

  // --- Cyclic recognition (CyclicRecognition.cpp) ---------------------------

  /// The latch of a loop headed by `node`, or null; fills `members` with the
  /// loop body of that latch.
  RegionNode *find_loop(RegionNode *node, NodeSet &node_set, NodeSet &members);
  /// `find_loop` leaving the body in `body`, in no particular order, its
  /// members marked with the member stamp.
  RegionNode *find_loop_body(RegionNode *node, NodeSet &node_set,
                             std::vector<RegionNode *> &body);
  /// Sorts `body` and makes it `members`.
  static void members_in_creation_order(std::vector<RegionNode *> &body,
                                        NodeSet &members);
  /// Whether `prepare_loop` would change the graph for the loop of `body`
  /// (as `find_loop_body` left it); if not, `loop_follow` is the follow it
  /// would fix.
  bool loop_needs_preparation(const std::vector<RegionNode *> &body,
                              RegionNode *header, RegionNode *latch,
                              RegionNode *&loop_follow);
  /// Appends to `found` the nodes `add_loop_body` adds.
  void loop_body_walk(RegionNode *header, RegionNode *latch,
                      const NodeSet &node_set,
                      std::vector<RegionNode *> &found);
  /// Adds to `members` every node other than `header` and `latch` that
  /// reaches `latch` without passing `header` and that `header` reaches
  /// without passing `latch`.
  void add_loop_body(RegionNode *header, RegionNode *latch,
                     const NodeSet &node_set, NodeSet &members);
  /// `SelfLoop`, `NaturalLoop`, `NoRegion` or `Changed`.
  int recognize_cyclic(NodeSet &node_set, NodeSet &members, RegionNode *header,
                       RegionNode *latch, RegionNode *&follow,
                       RegionNode *entry);
  /// Gives up stray back edges, side entries and exits, fixes the follow and
  /// marks header and latch. True when the graph changed.
  bool prepare_loop(NodeSet &node_set, NodeSet &members, RegionNode *header,
                    RegionNode *latch, RegionNode *&follow, RegionNode *entry);

  // --- Reduction (Reduction.cpp) --------------------------------------------

  /// Reduces `node_set` to one node, starting a new list of unstructured
  /// branches. Returns false when a pass changed nothing (the reduction
  /// cannot progress).
  bool reduce(NodeSet &node_set, RegionNode *&entry, bool trace);

  // --- Fragments (Fragments.cpp) --------------------------------------------

  /// Fragments mode, after the routine's reduction: reduces the pruned code
  /// into fragments, first from each node a given-up branch cut off (in the
  /// order cut off), then from the first pruned node left, until none is
  /// left. False when a fragment's reduction could not progress.
  bool reduce_fragments();
  /// Reduces the pruned code reached from `entry` into one fragment; false
  /// when its reduction could not progress.
  bool fragment(RegionNode *entry);
  /// The reduction of `fragment`, from `entry` over its `members`.
  bool reduce_fragment_members(NodeSet &members, RegionNode *entry);
  /// `node`, or the region it was collapsed into, outermost.
  static RegionNode *outermost(RegionNode *node);

  // --- Reports (Reports.cpp) ------------------------------------------------

  /// One line per region under `node`, in pre-order.
  void print_region_tree(RegionNode *node);
  /// The node's label, then the labels of its other members.
  void describe_region(RegionNode *node);
  /// The outermost node that encloses the leaf of `block`.
  RegionNode *outermost_region_of(ir::BlockHandle block);
  /// The indented pseudo-code outline of `node` at `depth`.
  void print_outline(RegionNode *node, int depth);
  /// "   " `depth` times.
  static void write_indent(std::ostream &stream, int depth);
  /// Fills `side_entries` and `side_exits` of every loop region under `node`.
  void collect_loop_side_edges(RegionNode *node);
  /// The "Unstructured Branches:" report.
  void print_unstructured_branches();

  // --- Bookkeeping readers ---------------------------------------------------

  /// Pre-order number of `node` in the current numbering, 0 when unnumbered.
  int preorder_of(const RegionNode *node) const;
  /// Post-order number of `node`, 0 when unnumbered or not yet finished.
  int postorder_of(const RegionNode *node) const;
  /// Whether the current numbering has visited `node`.
  bool visited_in_numbering(const RegionNode *node) const {
    return node->numbered_stamp == numbering_stamp;
  }
  /// Class of the pair (`from`, `to`) as the current pass's numbering
  /// records it; for a pair that is no edge now, the class it last received;
  /// `TreeEdge` when never classified.
  int class_of(const RegionNode *from, const RegionNode *to);
  /// The leaf of `block`, or null.
  RegionNode *leaf_of(ir::ConstBlockHandle block) const;
  /// Every node the analysis made, in creation order.
  const std::vector<std::unique_ptr<RegionNode>> &all_nodes() const {
    return node_store;
  }

private:
  std::vector<std::unique_ptr<RegionNode>> node_store;
  /// Leaf by block id, and whether two blocks share an id.
  std::vector<RegionNode *> leaf_by_id;
  bool ids_shared = false;
  RegionNode *root_node = nullptr;
  // Fragments mode: pruned nodes no fragment holds yet, the targets of
  // given-up branches that pruning cut off, and the fragments made.
  bool nodes_built = false;
  NodeSet pending;
  std::vector<RegionNode *> cut_off;
  std::vector<Fragment> fragments;
  std::vector<Fragment> unreported_fragments;

public:
  /// The branches that reducing `unreported_fragments` gave up (those back
  /// into the routine's code included).
  std::vector<BlockPair> unreported_branches;

private:
  /// The most cut-off nodes `reduce_unreported_fragments` reduces.
  static constexpr std::size_t kMaxUnreportedFragmentNodes = 512;
  /// `reduce_fragments` after the reports, into `unreported_fragments`,
  /// when the cut-off code has at most `kMaxUnreportedFragmentNodes` nodes.
  void reduce_unreported_fragments();
  // Marks are valid when a node's stamp equals these; nodes start at 0.
  uint64_t numbering_stamp = 1;
  uint64_t path_stamp = 1;
  uint64_t body_stamp = 1;
  uint64_t member_stamp = 1;
  // The node set of the fragment being reduced, whose members carry
  // `in_fragment`; null between fragments.
  const NodeSet *fragment_set = nullptr;
  // During a reduction pass: every live node is reachable from the entry
  // node, and no edge of this pass's depth-first tree has been removed.
  bool in_reduction = false;
  bool all_reachable = false;
  bool tree_intact = true;
  // While `all_reachable` is false and `cuts_tracked` is set: every edge
  // removed since every live node was last known to be reachable. The
  // targets of the tree edges given up in this pass mark the subtrees of the
  // pass's depth-first tree whose tree paths are no longer whole.
  std::vector<std::pair<RegionNode *, RegionNode *>> cuts;
  bool cuts_tracked = false;
  std::vector<const RegionNode *> cut_tree_targets;

  // Resumable numbering (IncrementalNumbering.cpp).
  std::vector<RegionNode *> preorder_node;
  std::vector<RegionNode *> dfs_stack;
  RegionNode *dfs_root = nullptr;
  bool dfs_started = false;
  std::vector<RegionNode *> touched;
  // The node set this pass numbers, and whether every node live in it when
  // the pass started is reachable from the entry node (so that the walk,
  // run to its end, enters every node that is live now).
  const NodeSet *numbered_set = nullptr;
  bool walk_enters_every_live_node = false;

  // Settled positions (SettledPositions.cpp): a post-order position of this
  // pass's numbering whose flag is set holds a node whose examination in an
  // earlier pass found nothing and read only what has not changed since; the
  // driver's walk passes over it. `examination_local` tells whether the
  // examination under way reads no more than that.
  std::vector<char> settled;
  bool examination_local = false;
  /// Called for the edge `from` -> `to` just before it is removed and just
  /// after it is added: unsettles every node whose examination may read it.
  void edge_changing(const RegionNode *from, const RegionNode *to);
  /// Clears the flag of `node`'s position.
  void unsettle(const RegionNode *node) {
    const int at = node->postorder;
    if (at != 0 && static_cast<size_t>(at) < settled.size() &&
        visited_in_numbering(node))
      settled[at] = 0;
  }
  /// The first position from `position` on that is not settled.
  int first_unsettled(int position) const {
    while (static_cast<size_t>(position) < settled.size() && settled[position])
      ++position;
    return position;
  }
  /// Settles `position`, examined locally and found to hold nothing.
  void settle(int position) {
    if (settled.size() <= static_cast<size_t>(position))
      settled.resize(position + 1, 0);
    settled[position] = 1;
  }
  // Full renumbering kept beside the resumed one when `check_numbering` is
  // set: post-order sequence, numbers and the class history of every pair.
  std::vector<RegionNode *> check_postorder_node;
  std::unordered_map<const RegionNode *, std::pair<int, int>> check_numbers;
  std::map<std::pair<uint64_t, uint64_t>, int> check_classes;

  /// Numbering at the start of a pass: renumbered, or resumed from the
  /// last moment the previous walk saw nothing that has changed since.
  void begin_pass_numbering(NodeSet &node_set, RegionNode *entry);
  /// Whether post-order `position` exists in this pass's numbering.
  bool numbered_position(int position);
  /// Runs the numbering of this pass to its end.
  void complete_numbering();
  /// Records `node`'s successors as they stood when the pass started,
  /// before they first change in this pass.
  void touch(RegionNode *node);
  const NeighbourSet &numbering_succs(const RegionNode *node) const;
  void enter_numbering(RegionNode *node, RegionNode *parent);
  bool numbering_step();
  bool numbering_finished(const RegionNode *node) const;
  /// A moment of the walk: how many nodes it had entered and finished, the
  /// node on top of its stack and that node's cursor.
  struct Moment {
    bool valid = false;
    int entered = 0;
    int finished = 0;
    RegionNode *top = nullptr;
    RegionNode *cursor = nullptr;
    /// Both counts only grow, and between two of their changes only the top
    /// node steps: the sum orders moments of different nodes.
    long time() const { return static_cast<long>(entered) + finished; }
  };
  /// The moment just before the walk first read `x`'s successors otherwise
  /// than they are now; false when it has not read them yet.
  bool divergence(RegionNode *x, Moment &at) const;
  void roll_back_to(const Moment &at);
  int resumed_class_of(const RegionNode *from, const RegionNode *to);
  /// The class recorded for (`from`, `to`), `TreeEdge` when none is.
  static int stored_class(const RegionNode *from, const RegionNode *to);
  void check_full_numbering(RegionNode *entry);
  void check_position(int position) const;
  void check_class(const RegionNode *from, const RegionNode *to,
                   int edge) const;

  RegionNode *new_node();
  /// Membership in `node_set`; O(1) for `nodes` and the fragment's set.
  bool in_set(const NodeSet &node_set, const RegionNode *node) const {
    if (&node_set == &nodes)
      return node->in_nodes;
    if (&node_set == fragment_set)
      return node->in_fragment;
    return node_set.count(const_cast<RegionNode *>(node));
  }
  /// Keeps the membership flag of `node_set`, if it has one, for `node`.
  void flag_membership(const NodeSet &node_set, RegionNode *node, bool member) {
    if (&node_set == &nodes)
      node->in_nodes = member;
    else if (&node_set == fragment_set)
      node->in_fragment = member;
  }
  void insert_node(NodeSet &node_set, RegionNode *node);
  bool walk_reaches(RegionNode *from, RegionNode *to, const NodeSet &node_set,
                    RegionNode *avoid, RegionNode *cut_from,
                    RegionNode *cut_to);
  NodeSet::iterator erase_node(NodeSet &node_set, NodeSet::iterator at);
  bool path_marked(const RegionNode *node) const {
    return node->path_stamp == path_stamp;
  }
  void mark_path(RegionNode *node) { node->path_stamp = path_stamp; }

  int chain_region(RegionNode *node, NodeSet &members,
                   RegionNode *&region_entry, RegionNode *&follow);
  int two_way_region(NodeSet &node_set, RegionNode *head, NodeSet &members,
                     RegionNode *&follow, RegionNode *entry);
  int multi_way_region(NodeSet &node_set, RegionNode *head, NodeSet &members,
                       RegionNode *&follow, RegionNode *entry);
  /// `give_up_edge` for a caller that has made sure `to` stays reachable
  /// from the entry node without the edge.
  void give_up_guarded_edge(RegionNode *from, RegionNode *to,
                            bool record_on_target, bool record_globally);
  /// Whether every live node is reachable from `entry` (one walk).
  bool every_live_node_reached(const NodeSet &node_set, RegionNode *entry);
  /// Sets `all_reachable`, which starts a new list of cuts.
  void set_all_reachable(bool reachable);
  /// Whether `target` left the live graph as unreachable before.
  bool pruned_before(const NodeSet &node_set, RegionNode *target) const;
  /// Whether every live node is reachable from `entry`, decided from the
  /// cuts alone (false: unknown or not).
  bool cuts_left_all_reachable(const NodeSet &node_set, RegionNode *entry);
  /// Fills `cut_off` with the live nodes that `entry` no longer reaches, in
  /// creation order, found from the cuts alone; false when the cuts cannot
  /// tell (then `cut_off` is unspecified).
  bool nodes_cut_off(const NodeSet &node_set, RegionNode *entry,
                     std::vector<RegionNode *> &cut_off);
  /// Ends the program with an internal-error message unless `cut_off` holds
  /// exactly the live nodes a full walk from `entry` misses.
  void check_cut_off(const NodeSet &node_set, RegionNode *entry,
                     const std::vector<RegionNode *> &cut_off);
  /// Moves `q` into `unreachable_nodes` (and into `pending` with `keep`),
  /// detaching it from its live neighbours.
  void drop_unreachable(NodeSet &node_set, RegionNode *q, bool keep);
  /// Whether the pass's walk entered `x` while `v` was on its path (`x`
  /// equal to `v` included).
  bool in_walk_subtree(const RegionNode *v, const RegionNode *x) const;
  /// Whether `node` is reached from `entry` along its depth-first tree path,
  /// which no removed edge has touched.
  bool tree_path_whole(const NodeSet &node_set, const RegionNode *node,
                       const RegionNode *entry) const;
  /// Whether `target` is reachable from `entry`, by a backward walk that
  /// ends at the first node whose tree path is whole.
  bool reached_backwards(const NodeSet &node_set, RegionNode *target,
                         RegionNode *entry);
  bool finish_repair(NodeSet &node_set, RegionNode *head, RegionNode *follow,
                     const CutSet &cuts, RegionNode *entry);
  bool give_up_extra_entries(NodeSet &node_set, RegionNode *arm,
                             RegionNode *head, bool back_edge_exempt,
                             RegionNode *entry);
  bool give_up_all_but_lowest(NodeSet &node_set, RegionNode *entry,
                              RegionNode *n, int lowest);
  bool fall_back_joins_without_successors(NodeSet &node_set, RegionNode *entry);
  bool fall_back_earliest_predecessor(NodeSet &node_set, RegionNode *entry);
  bool fall_back_lowest_postorder(NodeSet &node_set, RegionNode *entry);
  bool fall_back_highest_postorder(NodeSet &node_set, RegionNode *entry);
  bool reduce_passes(NodeSet &node_set, RegionNode *&entry, bool trace);
  void note_cut_off(const NodeSet &node_set, RegionNode *target);
  void restore_loop_follow(RegionNode *header, bool had_edge);
  void trace_pass(NodeSet &node_set, RegionNode *last_region);
};

} // namespace analysis

} // namespace structure

// Tests of the region graph: building and pruning the leaves, the path tests,
// giving up edges, the depth-first numbering and the collapse of a region.
#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {
namespace {

using namespace analysis;

// --- Building the leaves ----------------------------------------------------

TEST(BuildNodes, OneLeafPerBlockInBlockOrderWithTheBlockEdges) {
  // B3 is named before B2 among the edges of B1, yet `labels` lists B2 first: the sets are in
  // creation order, not in the order the edges were added. exit is created right after entry,
  // which is why it stands second in these lists.
  AnalysisGraph g(
      {"entry->B1", "B1->B3", "B1->B2", "B2->B4", "B3->B4", "B4->exit"});
  EXPECT_EQ(labels(g.sa.nodes), "entry exit B1 B2 B3 B4");
  ASSERT_EQ(g.sa.all_nodes().size(), 6u);
  for (const auto &leaf : g.sa.all_nodes()) {
    EXPECT_FALSE(leaf->is_region);
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_FALSE(Reducer::loop_follow_mark(leaf.get()));
    EXPECT_FALSE(Reducer::latch_mark(leaf.get()));
    EXPECT_EQ(Reducer::loop_follow_of(leaf.get()), nullptr);
    // A leaf's `blocks` holds just its own block, and `leaf_of` leads back from that block to the
    // leaf.
    ASSERT_EQ(leaf->blocks.size(), 1u);
    EXPECT_EQ(*leaf->blocks.begin(), leaf->block);
    EXPECT_EQ(g.sa.leaf_of(leaf->block), leaf.get());
  }
  EXPECT_EQ(labels(g.node("B1")->succs), "B2 B3");
  EXPECT_EQ(labels(g.node("B1")->preds), "entry");
  EXPECT_EQ(labels(g.node("B4")->preds), "B2 B3");
  EXPECT_EQ(labels(g.node("exit")->preds), "B4");
  EXPECT_TRUE(g.sa.unreachable_nodes.empty());
  EXPECT_TRUE(g.verify());
}

TEST(BuildNodes, ParallelBranchesGiveOneEdgeButTwoRecordedPairs) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B2", "B2->exit"});
  RegionNode *b1 = g.node("B1");
  RegionNode *b2 = g.node("B2");
  EXPECT_EQ(labels(b1->succs), "B2");
  EXPECT_EQ(labels(b2->preds), "B1");
  // The leaves share one edge, but both branches of the block are recorded, so the lists count
  // jumps of the routine and not edges of the region graph.
  g.sa.give_up_edge(b1, b2, true, true);
  EXPECT_EQ(pairs(g.sa.unstructured_branches), "B1->B2 B1->B2");
  EXPECT_EQ(pairs(b2->cut_edges_in), "B1->B2 B1->B2");
  EXPECT_TRUE(b1->succs.empty());
  EXPECT_TRUE(b2->preds.empty());
  EXPECT_TRUE(g.verify());
}

TEST(BuildNodes, SelfJumpMakesALeafItsOwnNeighbour) {
  AnalysisGraph g({"entry->B1", "B1->B1", "B1->exit"});
  RegionNode *b1 = g.node("B1");
  // A self-jump puts the leaf into both its own sets; code that walks neighbours must expect to
  // meet the node it started from.
  EXPECT_EQ(labels(b1->preds), "entry B1");
  EXPECT_EQ(labels(b1->succs), "exit B1");
  EXPECT_TRUE(g.verify());
}

TEST(BuildNodes, UnreachableBlocksArePrunedKeepingTheirOwnEdges) {
  // B2 and B3 follow an unconditional jump that nothing targets.
  AnalysisGraph g({"entry->B1", "B1->exit", "B2->B3", "B3->exit"});
  EXPECT_EQ(labels(g.sa.nodes), "entry exit B1");
  EXPECT_EQ(labels(g.sa.unreachable_nodes), "B2 B3");
  EXPECT_EQ(labels(g.node("exit")->preds), "B1");
  // Pruned in creation order: B2 first detaches itself from B3, then B3
  // from exit; each keeps its own sets as they were when it went.
  EXPECT_EQ(labels(g.node("B2")->succs), "B3");
  EXPECT_EQ(labels(g.node("B3")->preds), "");
  EXPECT_EQ(labels(g.node("B3")->succs), "exit");
  EXPECT_TRUE(g.verify());
}

TEST(BuildNodes, EndlessLoopPrunesTheExit) {
  // `exit` without an arrow is a node that no edge reaches. Pruning makes no exception for it, so
  // a live graph may have no exit node.
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B1", "exit"});
  EXPECT_EQ(labels(g.sa.nodes), "entry B1 B2");
  EXPECT_EQ(labels(g.sa.unreachable_nodes), "exit");
}

TEST(PruneUnreachable, DropsWhatAGivenUpEdgeCutOff) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B3", "B1->exit", "B3->exit"});
  // Giving up the edge leaves B2 and B3 among the live nodes; the pruning call is what moves them
  // out. exit survives through B1->exit but loses B3 as a predecessor.
  g.sa.give_up_edge(g.node("B1"), g.node("B2"), false, false);
  g.sa.prune_unreachable(g.sa.nodes, g.entry_node());
  EXPECT_EQ(labels(g.sa.nodes), "entry exit B1");
  EXPECT_EQ(labels(g.sa.unreachable_nodes), "B2 B3");
  EXPECT_EQ(labels(g.node("exit")->preds), "B1");
  EXPECT_TRUE(g.verify());
}

// --- Path tests
// ---------------------------------------------------------------

TEST(HasPath, Table) {
  // Two ways from B1 to exit: through B2, B3 and through B4.
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B2->B3", "B3->exit", "B1->B4", "B4->exit"});
  NodeSet all = g.sa.nodes;
  // The set bounds the nodes a walk may enter, not its start: exit to exit succeeds without exit
  // in the set, while a search that has to step into exit fails.
  NodeSet without_exit = all;
  without_exit.erase(g.node("exit"));
  NodeSet without_middle = all;
  without_middle.erase(g.node("B2"));
  without_middle.erase(g.node("B4"));
  // The avoided node is checked before the case of equal ends: B1 to B1 is true with no edge
  // needed, yet false when B1 is also the node to avoid.
  struct Row {
    const char *from, *to;
    const NodeSet *set;
    const char *avoid; // null: nothing avoided
    bool expected;
  };
  const Row rows[] = {
      {"B1", "B1", &all, nullptr, true},               // no self-loop needed
      {"B1", "B1", &all, "B1", false},                 // from is avoid
      {"B1", "B3", &all, "B3", false},                 // to is avoid
      {"B1", "exit", &all, "B2", true},                // other way through B4
      {"B1", "exit", &all, "B4", true},                // other way through B2
      {"B2", "B1", &all, nullptr, false},              // against the edges
      {"entry", "B3", &all, nullptr, true},            // several steps
      {"B1", "exit", &without_exit, nullptr, false},   // target outside set
      {"exit", "exit", &without_exit, nullptr, true},  // found as from
      {"B1", "exit", &without_middle, nullptr, false}, // no way inside set
  };
  for (const Row &row : rows) {
    RegionNode *avoid = row.avoid ? g.node(row.avoid) : nullptr;
    EXPECT_EQ(g.path(row.from, row.to, *row.set, avoid), row.expected)
        << row.from << " to " << row.to << " avoiding "
        << (row.avoid ? row.avoid : "nothing");
  }
}

TEST(HasPathWithoutEdge, Table) {
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B2->B3", "B3->exit", "B1->B4", "B4->exit"});
  struct Row {
    const char *from, *to, *cut_from, *cut_to;
    bool expected;
  };
  const Row rows[] = {
      {"B1", "exit", "B3", "exit", true}, // through B4
      {"B1", "B3", "B2", "B3", false},    // the only way
      {"B1", "B3", "B1", "B4", true},     // another edge cut
      {"B2", "B2", "B1", "B2", true},     // from is to
      {"entry", "B2", "B1", "B2", false},
  };
  for (const Row &row : rows) {
    // The caller has to clear the marks for this search, since nodes marked by the row before
    // would count as already visited. `reaches_avoiding_edge`, tested next, does its own clearing.
    g.clear_path_marks();
    EXPECT_EQ(g.sa.has_path_without_edge(g.node(row.from), g.node(row.to),
                                         g.sa.nodes, g.node(row.cut_from),
                                         g.node(row.cut_to)),
              row.expected)
        << row.from << " to " << row.to << " without " << row.cut_from << "->"
        << row.cut_to;
  }
}

TEST(ReachesAvoidingEdge, ClearsTheMarksItself) {
  AnalysisGraph g({"entry->B1", "entry->B2", "B1->B3", "B2->B3", "B3->exit"});
  // Leave every node but exit marked by a search that fails.
  NodeSet without_exit = g.sa.nodes;
  without_exit.erase(g.node("exit"));
  EXPECT_FALSE(g.path("entry", "exit", without_exit));
  // The last argument is the source of the barred edge into the third: B3 is still reached through
  // B2 without B1->B3. In the second call the only edge into B1 is the barred one from entry, so
  // the answer is false. Marks left by the failed search would already spoil the first answer.
  EXPECT_TRUE(g.sa.reaches_avoiding_edge(g.sa.nodes, g.node("entry"),
                                         g.node("B3"), g.node("B1")));
  EXPECT_FALSE(g.sa.reaches_avoiding_edge(g.sa.nodes, g.node("entry"),
                                          g.node("B1"), g.node("entry")));
}

// --- Giving up edges
// -----------------------------------------------------------

TEST(GiveUpEdge, RecordFlagsChooseTheLists) {
  struct Row {
    bool on_target, globally;
  };
  const Row rows[] = {
      {true, true}, {true, false}, {false, true}, {false, false}};
  for (const Row &row : rows) {
    // Giving up an edge changes the graph, so each row builds its own. The edge leaves both
    // neighbour sets whatever the flags say; they choose only the records, so with both false the
    // branch is in neither list.
    AnalysisGraph g({"entry->B1", "B1->B2", "B2->exit", "entry->B2"});
    g.sa.give_up_edge(g.node("B1"), g.node("B2"), row.on_target, row.globally);
    EXPECT_EQ(pairs(g.sa.unstructured_branches), row.globally ? "B1->B2" : "")
        << row.on_target << row.globally;
    EXPECT_EQ(pairs(g.node("B2")->cut_edges_in), row.on_target ? "B1->B2" : "")
        << row.on_target << row.globally;
    EXPECT_EQ(labels(g.node("B2")->preds), "entry");
    EXPECT_TRUE(g.node("B1")->succs.empty());
    EXPECT_TRUE(g.verify());
  }
}

TEST(GiveUpEdge, OnlyABackEdgeMakesTheTargetForgetItsLoopFollow) {
  const int classes[] = {TreeEdge, ForwardEdge, BackEdge, CrossEdge};
  for (int cls : classes) {
    AnalysisGraph g({"entry->B1", "B1->B2", "B2->B1", "B1->exit"});
    RegionNode *b1 = g.node("B1");
    Reducer::loop_follow_mark(b1) = true;
    Reducer::loop_follow_of(b1) = g.node("exit");
    // The class is set by hand, so the same edge B2->B1 is tried as each of the four.
    // `give_up_edge` goes by this stored class and not by the shape of the graph, so the class
    // must be in place before the edge goes.
    g.set_class("B2", "B1", cls);
    g.sa.give_up_edge(g.node("B2"), b1, false, false);
    EXPECT_EQ(Reducer::loop_follow_mark(b1), cls != BackEdge) << cls;
    EXPECT_EQ(Reducer::loop_follow_of(b1),
              cls == BackEdge ? nullptr : g.node("exit"))
        << cls;
    EXPECT_EQ(g.sa.class_of(g.node("B2"), b1), cls) << "class is kept";
  }
}

TEST(GiveUpEdge, RegionsRecordEveryBlockBranchByBlockIdThenSuccessorOrder) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B1->B4", "B1->B3", "B2->B3",
                   "B3->B4", "B4->exit"});
  NodeSet source{g.node("B1"), g.node("B2")};
  RegionNode *s =
      g.sa.collapse(g.sa.nodes, Block, source, g.node("B1"), g.node("B2"));
  NodeSet target{g.node("B3"), g.node("B4")};
  RegionNode *t =
      g.sa.collapse(g.sa.nodes, Block, target, g.node("B3"), g.node("B4"));
  // Three block branches run from {B1, B2} to {B3, B4}, but the two regions share a single edge.
  // The target region shows under its entry's label, B3.
  ASSERT_EQ(labels(s->succs), "B3");
  g.sa.give_up_edge(s, t, true, true);
  // B1 has the lower id and comes first, its branches in the order they were added, B4 before B3.
  // B1->B2 and B3->B4 are missing because each stays inside one region.
  EXPECT_EQ(pairs(g.sa.unstructured_branches), "B1->B4 B1->B3 B2->B3");
  EXPECT_EQ(pairs(t->cut_edges_in), "B1->B4 B1->B3 B2->B3");
  EXPECT_TRUE(g.verify());
}

// --- Depth-first numbering ---------------------------------------------------

// entry -> B1; B1 -> B2, B3, B4; B2 -> B2 (self), B4; B3 -> B4;
// B4 -> B1 (back), exit. From entry the walk goes entry, B1, B2, B4, exit,
// then B3.
const std::vector<std::string> numbered_graph = {
    "entry->B1", "B1->B2", "B1->B3", "B1->B4",  "B2->B2",
    "B2->B4",    "B3->B4", "B4->B1", "B4->exit"};

TEST(NumberNodes, PreAndPostOrderNumbers) {
  AnalysisGraph g(numbered_graph);
  g.number();
  struct Row {
    const char *label;
    int pre, post;
  };
  // `pre` counts nodes as they are entered, `post` as they are left. B4 is entered fourth but left
  // second, right after exit; B3 is entered last but left before B1, as it hangs below it.
  const Row rows[] = {{"entry", 1, 6}, {"B1", 2, 5},   {"B2", 3, 3},
                      {"B4", 4, 2},    {"exit", 5, 1}, {"B3", 6, 4}};
  for (const Row &row : rows) {
    EXPECT_EQ(g.sa.preorder_of(g.node(row.label)), row.pre) << row.label;
    EXPECT_EQ(g.sa.postorder_of(g.node(row.label)), row.post) << row.label;
    // `postorder_node` is the inverse of the postorder numbers and is used from index 1; 0 is what
    // a node without a number reads.
    EXPECT_EQ(g.sa.postorder_node[row.post], g.node(row.label)) << row.label;
  }
  EXPECT_EQ(g.sa.preorder_count, 6);
  EXPECT_EQ(g.sa.postorder_count, 6);
}

TEST(NumberNodes, EdgeClasses) {
  AnalysisGraph g(numbered_graph);
  g.number();
  struct Row {
    const char *from, *to;
    int cls;
  };
  // An edge to a lower or equal preorder number is a back edge while its target is unfinished and
  // a cross edge once it is finished: B4->B1 goes from 4 to 2 with B1 open, B3->B4 from 6 to 4
  // with B4 closed. An edge to a higher number is a tree edge if it was the one that first entered
  // the target, else a forward edge.
  const Row rows[] = {
      {"entry", "B1", TreeEdge}, {"B1", "B2", TreeEdge},
      {"B2", "B2", BackEdge}, // self-loop: equal pre-order numbers
      {"B2", "B4", TreeEdge},    {"B4", "exit", TreeEdge},
      {"B4", "B1", BackEdge}, // B1 is still on the path
      {"B1", "B3", TreeEdge},    {"B3", "B4", CrossEdge}, // B4 finished
      {"B1", "B4", ForwardEdge}, // B4 numbered later, below B1
  };
  for (const Row &row : rows)
    EXPECT_EQ(g.sa.class_of(g.node(row.from), g.node(row.to)), row.cls)
        << row.from << "->" << row.to;
  // A TreeEdge answer is therefore no proof that the edge exists or was walked.
  EXPECT_EQ(g.sa.class_of(g.node("B3"), g.node("B1")), TreeEdge)
      << "a pair never classified reads TreeEdge";
}

TEST(NumberNodes, NodesNotReachedGetNoNumbers) {
  AnalysisGraph g(numbered_graph);
  // The walk starts at B3 in place of the entry, so reset and numbering are called one by one. The
  // zeros checked below are what a node reads when the walk does not meet it.
  g.sa.reset_numbering();
  g.sa.number_nodes(g.sa.nodes, g.node("B3"));
  // From B3: B3, B4, B1, B2, exit; entry is not reached.
  EXPECT_FALSE(g.sa.visited_in_numbering(g.node("entry")));
  EXPECT_EQ(g.sa.postorder_of(g.node("entry")), 0);
  EXPECT_EQ(g.sa.preorder_of(g.node("entry")), 0);
  EXPECT_EQ(g.sa.postorder_count, 5);
  EXPECT_EQ(g.sa.postorder_node[5], g.node("B3"));
}

TEST(NumberNodes, RenumberingIsStableAndGivenUpPairsKeepTheirClass) {
  AnalysisGraph g(numbered_graph);
  g.number();
  std::vector<int> first;
  for (int i = 1; i <= g.sa.postorder_count; ++i)
    first.push_back(static_cast<int>(g.sa.postorder_node[i]->number));
  g.number();
  std::vector<int> second;
  for (int i = 1; i <= g.sa.postorder_count; ++i)
    second.push_back(static_cast<int>(g.sa.postorder_node[i]->number));
  EXPECT_EQ(first, second);
  EXPECT_EQ(g.sa.class_of(g.node("B4"), g.node("B1")), BackEdge);

  // Neither edge is there to be walked in the next numbering, so their classes must outlast it
  // from the earlier one. No pruning is done, so B2 stays in `nodes` without a number.
  g.sa.give_up_edge(g.node("B4"), g.node("B1"), false, false);
  g.sa.give_up_edge(g.node("B1"), g.node("B2"), false, false);
  g.number();
  EXPECT_EQ(g.sa.class_of(g.node("B4"), g.node("B1")), BackEdge);
  EXPECT_EQ(g.sa.class_of(g.node("B1"), g.node("B2")), TreeEdge);
  // Nothing leads to B2 any more: it gets no numbers.
  EXPECT_EQ(g.sa.postorder_of(g.node("B2")), 0);
  // B3 now leads the walk into B4, which becomes a tree edge.
  EXPECT_EQ(g.sa.class_of(g.node("B3"), g.node("B4")), TreeEdge);
  // The walk now enters entry 1, B1 2, B3 3, B4 4, so B1->B4 still leads to a higher number that
  // another edge entered first.
  EXPECT_EQ(g.sa.class_of(g.node("B1"), g.node("B4")), ForwardEdge);
}

TEST(NumberNodes, EntryNodeFinishesLast) {
  AnalysisGraph g({"entry->B1", "entry->B2", "B1->exit", "B2->exit"});
  g.number();
  EXPECT_EQ(g.sa.postorder_count, 4);
  EXPECT_EQ(g.sa.postorder_node[4], g.node("entry"));
  EXPECT_EQ(g.sa.postorder_node[1], g.node("exit"));
  // exit is finished under B1 before B2 is entered: the postorder is exit 1, B1 2, B2 3, entry 4.
  EXPECT_EQ(g.sa.class_of(g.node("B2"), g.node("exit")), CrossEdge);
}

// --- Deep graphs
// ----------------------------------------------------------------

TEST(DeepGraph, LongChainDoesNotExhaustTheStack) {
  // A walk that called itself once per node would nest about 200,000 calls here. Numbering, the
  // path searches and pruning must therefore keep their pending nodes off the call stack.
  const int length = 200000;
  std::vector<std::string> edges{"entry->B1"};
  for (int i = 1; i < length; ++i)
    edges.push_back("B" + std::to_string(i) + "->B" + std::to_string(i + 1));
  edges.push_back("B" + std::to_string(length) + "->exit");
  AnalysisGraph g(edges);
  EXPECT_EQ(g.sa.nodes.size(), static_cast<size_t>(length + 2));
  g.number();
  EXPECT_EQ(g.sa.postorder_count, length + 2);
  EXPECT_EQ(g.sa.postorder_node[1], g.node("exit"));
  EXPECT_TRUE(g.path("entry", "exit", g.sa.nodes));
  // There is no edge B1->exit, so nothing is barred and the search has to follow the whole chain.
  EXPECT_TRUE(g.sa.reaches_avoiding_edge(g.sa.nodes, g.node("entry"),
                                         g.node("exit"), g.node("B1")));
  g.sa.give_up_edge(g.node("B1"), g.node("B2"), false, false);
  g.sa.prune_unreachable(g.sa.nodes, g.entry_node());
  EXPECT_EQ(labels(g.sa.nodes), "entry B1");
}

// --- Collapse
// -------------------------------------------------------------------

TEST(Collapse, SelfLoopRegionDropsTheSelfEdgeAndKeepsTheOthers) {
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B2->B2", "B2->B3", "B1->B3", "B3->exit"});
  RegionNode *b2 = g.node("B2");
  const size_t blocks_before = g.cfg.size();
  // Read before the collapse, because the region's new block takes this id.
  const uint32_t id = g.cfg.next_id;
  NodeSet members{b2};
  RegionNode *r = g.sa.collapse(g.sa.nodes, SelfLoop, members, b2, nullptr);

  EXPECT_TRUE(r->is_region);
  EXPECT_EQ(r->region_type, SelfLoop);
  EXPECT_EQ(r->entry, b2);
  EXPECT_EQ(r->parent, nullptr);
  EXPECT_EQ(labels(r->children), "B2");
  EXPECT_EQ(labels(r->preds), "B1");
  EXPECT_EQ(labels(r->succs), "B3");
  EXPECT_FALSE(Reducer::loop_follow_mark(r));
  EXPECT_FALSE(Reducer::latch_mark(r));
  EXPECT_EQ(Reducer::loop_follow_of(r), nullptr);
  EXPECT_TRUE(r->side_exits.empty() && r->side_entries.empty() &&
              r->cut_edges_in.empty());
  EXPECT_EQ(r->first_block, g.block("B2"));
  // A null follow is stored as the end iterator, which may be compared but not dereferenced.
  EXPECT_EQ(r->follow_block, g.cfg.blocks_end()) << "no follow";
  ASSERT_EQ(r->blocks.size(), 1u);
  EXPECT_EQ(*r->blocks.begin(), g.block("B2"));

  // The region's own block: appended, fresh id, the entry's label, empty.
  ASSERT_EQ(g.cfg.size(), blocks_before + 1);
  EXPECT_EQ(r->block, std::prev(g.cfg.blocks_end()));
  EXPECT_EQ(r->block->label, "B2");
  EXPECT_EQ(r->block->id, id);
  EXPECT_TRUE(r->block->instructions.empty());
  EXPECT_TRUE(r->block->successors.empty() && r->block->predecessors.empty());
  EXPECT_EQ(g.sa.leaf_of(r->block), nullptr);

  // The member is gone from the live graph but keeps its own edges.
  EXPECT_EQ(b2->parent, r);
  EXPECT_FALSE(g.sa.nodes.count(b2));
  EXPECT_EQ(labels(b2->preds), "B1 B2");
  EXPECT_EQ(labels(b2->succs), "B2 B3");
  // The region carries the label B2 but was created after B3, so it sorts behind it. This B2 is
  // the region, not the member.
  EXPECT_EQ(labels(g.node("B1")->succs), "B3 B2");
  EXPECT_EQ(labels(g.node("B3")->preds), "B1 B2");
  EXPECT_TRUE(g.verify());
}

TEST(Collapse, NestedRegionsCoverLeafBlocksOnlyAndIdsGrow) {
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B1->B3", "B2->B3", "B3->B4", "B4->exit"});
  NodeSet tail{g.node("B4"), g.node("exit")};
  RegionNode *r1 =
      g.sa.collapse(g.sa.nodes, Block, tail, g.node("B4"), g.node("exit"));
  NodeSet branch{g.node("B1"), g.node("B2")};
  RegionNode *r2 =
      g.sa.collapse(g.sa.nodes, IfThen, branch, g.node("B1"), g.node("B3"));
  // The members mix leaves and regions, and the follow r1 is itself a member. Its `follow_block`
  // is B4, found by going down into r1, and not the block that r1 got for itself.
  NodeSet rest{g.node("entry"), r2, g.node("B3"), r1};
  RegionNode *r3 = g.sa.collapse(g.sa.nodes, Block, rest, g.node("entry"), r1);

  EXPECT_LT(r1->block->id, r2->block->id);
  EXPECT_LT(r2->block->id, r3->block->id);
  EXPECT_EQ(r2->follow_block, g.block("B3"));
  EXPECT_EQ(r3->follow_block, g.block("B4")) << "the follow's first leaf";
  EXPECT_EQ(labels(r3->children), "entry B3 B4 B1") << "creation order";
  EXPECT_EQ(r3->first_block, g.block("entry"));
  EXPECT_EQ(g.sa.first_block_of(r3), g.block("entry"));

  BlockSet collected;
  g.sa.collect_blocks(r2, collected);
  EXPECT_EQ(collected.size(), 2u);
  EXPECT_TRUE(collected.count(g.block("B1")) && collected.count(g.block("B2")));

  EXPECT_EQ(labels(g.sa.nodes), "entry");
  EXPECT_TRUE(r3->preds.empty() && r3->succs.empty());
  // The parents lead from the leaf of B2 through r2 to r3, the one that has no parent.
  EXPECT_EQ(g.sa.outermost_region_of(g.block("B2")), r3);
  EXPECT_TRUE(g.verify());
}

// Ids in the set's own order, so a comparison checks that order too. entry and exit come before
// the numbered blocks, which makes 2, 3 and 4 the blocks B1, B2 and B3.
std::vector<uint32_t> block_ids(const BlockSet &blocks) {
  std::vector<uint32_t> ids;
  for (ir::BlockHandle b : blocks)
    ids.push_back(b->id);
  return ids;
}

TEST(Collapse, LoopRegionBlocksAreTheLeafBlocksOfNestedRegions) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B3->exit"});
  NodeSet inner_members{g.node("B2"), g.node("B3")};
  RegionNode *inner = g.sa.collapse(g.sa.nodes, Block, inner_members,
                                    g.node("B2"), g.node("B3"));
  NodeSet loop_members{g.node("B1"), inner};
  RegionNode *loop = g.sa.collapse(g.sa.nodes, NaturalLoop, loop_members,
                                   g.node("B1"), g.node("exit"));
  // The block that `inner` got for itself is not in the set: nested regions are resolved down to
  // their leaves.
  EXPECT_EQ(block_ids(loop->blocks), (std::vector<uint32_t>{2, 3, 4}));
}

// Only loop regions keep their leaf blocks in `blocks`; every other region
// gives them through `collect_blocks`, nested regions included.
TEST(Collapse, LeafBlocksOfNestedRegions) {
  AnalysisGraph g({"entry->B1", "B1->B2", "B2->B3", "B3->exit"});
  NodeSet inner_members{g.node("B2"), g.node("B3")};
  RegionNode *inner = g.sa.collapse(g.sa.nodes, Block, inner_members,
                                    g.node("B2"), g.node("B3"));
  NodeSet outer_members{g.node("B1"), inner};
  RegionNode *outer =
      g.sa.collapse(g.sa.nodes, IfThen, outer_members, g.node("B1"), nullptr);
  // Code that reads `blocks` of such a region finds nothing, though the region covers leaves; it
  // has to call `collect_blocks`.
  EXPECT_TRUE(inner->blocks.empty());
  EXPECT_TRUE(outer->blocks.empty());
  BlockSet collected;
  g.sa.collect_blocks(outer, collected);
  EXPECT_EQ(block_ids(collected), (std::vector<uint32_t>{2, 3, 4}));
}

TEST(Collapse, OutsideNodeThatIsBothPredecessorAndSuccessor) {
  AnalysisGraph g(
      {"entry->B1", "B1->B2", "B2->B3", "B3->B1", "B2->exit", "B3->exit"});
  NodeSet members{g.node("B2"), g.node("B3")};
  RegionNode *r =
      g.sa.collapse(g.sa.nodes, Block, members, g.node("B2"), g.node("B3"));
  // B1 both enters the region and is jumped to from it, so it must appear in both sets. The inner
  // edge B2->B3 disappears, B3->B1 becomes an edge of the region, and the two edges to exit merge
  // into one.
  EXPECT_EQ(labels(r->preds), "B1");
  EXPECT_EQ(labels(r->succs), "exit B1");
  EXPECT_EQ(labels(g.node("B1")->preds), "entry B2");
  EXPECT_EQ(labels(g.node("B1")->succs), "B2");
  EXPECT_EQ(labels(g.node("exit")->preds), "B2") << "one edge for two";
  EXPECT_EQ(r->follow_block, g.block("B3"));
  EXPECT_TRUE(g.verify());
}

} // namespace
} // namespace analysis_test

// The driver: `run` builds, reduces and reports; `reduce` repeats numbered
// passes over the region graph, offering each node to the recognisers in
// post-order and falling back to giving up edges when a walk finds nothing.
#include "Reducer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

namespace structure {

namespace analysis {

bool Reducer::run() {
  build_nodes(nodes);
  RegionNode *entry = leaf_of(cfg->entry_block());
  if (!reduce(nodes, entry, false))
    return false;
  root_node = *nodes.begin();
  collect_loop_side_edges(root_node);
  if (fragments_mode && !reduce_fragments())
    return false;
  print_region_tree(root_node);
  print_outline(root_node, 0);
  for (const Fragment &f : fragments) {
    *report_stream << "\nFragment " << f.entry->block->label << ":\n";
    print_region_tree(f.root);
    print_outline(f.root, 0);
  }
  print_unstructured_branches();
  if (!fragments_mode && reduce_cut_off_code)
    reduce_unreported_fragments();
  return true;
}

void Reducer::reduce_unreported_fragments() {
  // A fragment's reduction makes about one pass per node, so a great deal
  // of cut-off code would cost the square of its size; beyond a bound its
  // blocks are left for the caller to place one by one.
  if (pending.size() > kMaxUnreportedFragmentNodes)
    return;
  // The fragments' own given-up branches stay out of the routine's list.
  std::vector<BlockPair> routine_branches = unstructured_branches;
  reduce_fragments();
  unreported_fragments.swap(fragments);
  fragments.clear();
  unreported_branches.assign(
      unstructured_branches.begin() +
          static_cast<std::ptrdiff_t>(
              std::min(routine_branches.size(), unstructured_branches.size())),
      unstructured_branches.end());
  unstructured_branches.swap(routine_branches);
}

bool Reducer::reduce(NodeSet &node_set, RegionNode *&entry, bool trace) {
  unstructured_branches.clear();
  return reduce_passes(node_set, entry, trace);
}

// The passes of `reduce`, adding to the branches given up so far.
bool Reducer::reduce_passes(NodeSet &node_set, RegionNode *&entry, bool trace) {
  RegionNode *last_region = nullptr;
  RegionNode *region_entry = nullptr;
  RegionNode *follow = nullptr;
  NodeSet acyclic_members;
  NodeSet loop_members;
  std::vector<RegionNode *> loop_body;
  in_reduction = true;
  set_all_reachable(every_live_node_reached(node_set, entry));

  while (node_set.size() != 1) {
    bool change = false;
    ++pass_count;
    begin_pass_numbering(node_set, entry);
    position = 1;

    while (node_set.size() > 1 &&
           numbered_position(position = first_unsettled(position))) {
      RegionNode *n = postorder_node[position];
      examination_local = n->succs.size() <= 2;

      // A loop header is examined without its edge to the fixed follow.
      bool had_follow_edge = false;
      if (n->has_loop_follow && n->loop_follow != nullptr) {
        clear_path_marks();
        if (has_path(n, n->loop_follow, node_set, nullptr)) {
          touch(n);
          had_follow_edge = n->succs.erase(n->loop_follow) != 0;
          n->loop_follow->preds.erase(n);
        } else {
          n->loop_follow = nullptr;
        }
      }
      int r = recognize_acyclic(node_set, n, acyclic_members, region_entry,
                                follow, entry);
      if (n->has_loop_follow && n->loop_follow != nullptr)
        restore_loop_follow(n, had_follow_edge);
      if (r == Changed) {
        change = true;
        break;
      }
      if (r != NoRegion) {
        last_region =
            collapse(node_set, r, acyclic_members, region_entry, follow);
        change = true;
        if (acyclic_members.count(entry))
          entry = last_region;
        break;
      }

      if (RegionNode *latch = find_loop_body(n, node_set, loop_body)) {
        RegionNode *loop_follow = nullptr;
        if (loop_body.size() > 2 &&
            !loop_needs_preparation(loop_body, n, latch, loop_follow)) {
          // Preparation would mark the loop and change nothing; with more
          // than two members left, recognition finds no loop region.
          follow = loop_follow;
          n->has_loop_follow = true;
          n->loop_follow = loop_follow;
          latch->is_latch = true;
          ++position;
          continue;
        }
        examination_local = false;
        members_in_creation_order(loop_body, loop_members);
        int c =
            recognize_cyclic(node_set, loop_members, n, latch, follow, entry);
        if (c == Changed) {
          change = true;
          break;
        }
        if (c != NoRegion) {
          change = true;
          last_region = collapse(node_set, c, loop_members, n, follow);
          if (loop_members.count(entry))
            entry = last_region;
          break;
        }
      }
      if (examination_local && !literal_numbering)
        settle(position);
      ++position;
    }

    if (!change)
      change = fall_back_joins_without_successors(node_set, entry);
    if (!change)
      change = fall_back_earliest_predecessor(node_set, entry);
    if (!change)
      change = fall_back_lowest_postorder(node_set, entry);
    if (!change)
      change = fall_back_highest_postorder(node_set, entry);
    if (!all_reachable && !literal_numbering) {
      // Loop preparation can leave live nodes that the entry no longer
      // reaches. Their edges keep the classes this pass's numbering gives
      // them, so then that numbering is completed.
      if (cuts_left_all_reachable(node_set, entry) ||
          every_live_node_reached(node_set, entry))
        set_all_reachable(true);
      else {
        set_all_reachable(false);
        complete_numbering();
      }
    }
    if (trace)
      trace_pass(node_set, last_region);
    if (!change) {
      in_reduction = false;
      return false; // the next pass would see the same graph
    }
  }
  in_reduction = false;
  return true;
}

// Gives up every edge into `n` from a predecessor whose post-order number is
// not `lowest`, where `n` stays reachable from the entry node without it.
bool Reducer::give_up_all_but_lowest(NodeSet &node_set, RegionNode *entry,
                                     RegionNode *n, int lowest) {
  bool gave_up = false;
  const std::vector<RegionNode *> preds(n->preds.begin(), n->preds.end());
  for (RegionNode *p : preds) {
    if (postorder_of(p) == lowest ||
        !reaches_avoiding_edge(node_set, entry, n, p))
      continue;
    give_up_guarded_edge(p, n, true, true);
    gave_up = true;
  }
  return gave_up;
}

// Pass A: at a node without successors, every entry but the one from the
// predecessor with the lowest post-order number.
bool Reducer::fall_back_joins_without_successors(NodeSet &node_set,
                                                 RegionNode *entry) {
  for (int i = 1; i <= postorder_count; ++i) {
    RegionNode *n = postorder_node[i];
    if (n->preds.size() <= 1 || !n->succs.empty())
      continue;
    int lowest = postorder_count + 1;
    for (RegionNode *p : n->preds)
      lowest = std::min(lowest, postorder_of(p));
    if (give_up_all_but_lowest(node_set, entry, n, lowest))
      return true;
  }
  return false;
}

// Pass B: at a node that is no latch, the entry from the one predecessor
// from which every other predecessor can be reached.
bool Reducer::fall_back_earliest_predecessor(NodeSet &node_set,
                                             RegionNode *entry) {
  for (int i = 1; i <= postorder_count; ++i) {
    RegionNode *n = postorder_node[i];
    if (n->preds.size() <= 1 || n->is_latch)
      continue;
    RegionNode *keep = nullptr;
    bool usable = true;
    for (RegionNode *p : n->preds) {
      if (class_of(p, n) == BackEdge) {
        usable = false;
        break;
      }
      if (keep == nullptr) {
        keep = p;
        continue;
      }
      clear_path_marks();
      if (has_path(keep, p, node_set, n))
        continue;
      clear_path_marks();
      if (has_path(p, keep, node_set, n)) {
        keep = p;
        continue;
      }
      usable = false;
      break;
    }
    if (!usable || !reaches_avoiding_edge(node_set, entry, n, keep))
      continue;
    give_up_guarded_edge(keep, n, true, true);
    return true;
  }
  return false;
}

// Pass C: at a node that is no latch and has no back edge in, every entry
// but the one from the predecessor with the lowest post-order number.
bool Reducer::fall_back_lowest_postorder(NodeSet &node_set, RegionNode *entry) {
  for (int i = 1; i <= postorder_count; ++i) {
    RegionNode *n = postorder_node[i];
    if (n->preds.size() <= 1 || n->is_latch)
      continue;
    bool usable = true;
    int lowest = postorder_count + 1;
    for (RegionNode *p : n->preds) {
      if (class_of(p, n) == BackEdge) {
        usable = false;
        break;
      }
      lowest = std::min(lowest, postorder_of(p));
    }
    if (!usable)
      continue;
    if (give_up_all_but_lowest(node_set, entry, n, lowest))
      return true;
  }
  return false;
}

// Pass D: at the first node with several ways in (the entry node counting
// control entering it as one), the edge from the predecessor with the highest
// post-order number whose removal leaves the node reachable. One edge only.
// A tree, the only graph without such a node, always forms a region, so the
// walk never ends with nothing changed and nothing left for this pass.
bool Reducer::fall_back_highest_postorder(NodeSet &node_set,
                                          RegionNode *entry) {
  std::vector<RegionNode *> preds;
  for (int i = 1; i <= postorder_count; ++i) {
    RegionNode *n = postorder_node[i];
    const size_t ways_in = n->preds.size() + (n == entry ? 1 : 0);
    if (ways_in <= 1)
      continue;
    preds.assign(n->preds.begin(), n->preds.end());
    std::stable_sort(preds.begin(), preds.end(),
                     [this](const RegionNode *a, const RegionNode *b) {
                       return postorder_of(a) > postorder_of(b);
                     });
    for (RegionNode *p : preds) {
      if (!reaches_avoiding_edge(node_set, entry, n, p))
        continue;
      give_up_guarded_edge(p, n, true, true);
      if (p->has_loop_follow && p->loop_follow == n) {
        // The restore step must not put the edge back.
        p->has_loop_follow = false;
        p->loop_follow = nullptr;
      }
      return true;
    }
  }
  return false;
}

// Puts a hidden loop follow edge back. Where the header had only a path to
// its follow, this creates an edge; a header may do that once per run, since
// loop preparation can remove the created edge again and the two would
// otherwise undo each other pass after pass.
void Reducer::restore_loop_follow(RegionNode *header, bool had_edge) {
  if (!had_edge) {
    if (header->created_follow_edge)
      return;
    header->created_follow_edge = true;
  }
  touch(header);
  header->succs.insert(header->loop_follow);
  header->loop_follow->preds.insert(header);
  if (!had_edge)
    edge_changing(header, header->loop_follow);
}

void Reducer::trace_pass(NodeSet &node_set, RegionNode *last_region) {
  if (last_region != nullptr)
    print_region_tree(last_region);
  print_unstructured_branches();
  std::cout.flush();
  std::printf("%ld\n", static_cast<long>(node_set.size()));
  std::fflush(stdout);
  *report_stream << "********************\n";
}

} // namespace analysis

} // namespace structure

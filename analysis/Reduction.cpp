// The driver: `run` builds, reduces and reports; `reduce` repeats numbered
// passes over the region graph, offering each node to the recognisers in
// post-order and falling back to giving up edges when a walk finds nothing.
#include "StructuralAnalysis.h"

#include <cstdio>
#include <iostream>
#include <vector>

namespace analysis {

bool StructuralAnalysis::run() {
  build_nodes(nodes);
  RegionNode *entry = leaf_of(cfg->entry_block());
  if (!reduce(nodes, entry, false))
    return false;
  root_node = *nodes.begin();
  collect_loop_side_edges(root_node);
  print_region_tree(root_node);
  print_outline(root_node, 0);
  print_unstructured_branches();
  return true;
}

bool StructuralAnalysis::reduce(NodeSet &node_set, RegionNode *&entry,
                                bool trace) {
  unstructured_branches.clear();
  RegionNode *last_region = nullptr;
  RegionNode *region_entry = nullptr;
  RegionNode *follow = nullptr;
  NodeSet acyclic_members;
  NodeSet loop_members;
  in_reduction = true;
  all_reachable = every_live_node_reached(node_set, entry);

  while (node_set.size() != 1) {
    bool change = false;
    ++pass_count;
    position = 1;
    begin_pass_numbering(node_set, entry);

    while (node_set.size() > 1 && numbered_position(position)) {
      RegionNode *n = postorder_node[position];

      // A loop header is examined without its edge to the fixed follow.
      if (n->has_loop_follow && n->loop_follow != nullptr) {
        clear_path_marks();
        if (has_path(n, n->loop_follow, node_set, nullptr)) {
          touch(n);
          n->succs.erase(n->loop_follow);
          n->loop_follow->preds.erase(n);
        } else {
          n->loop_follow = nullptr;
        }
      }
      int r = recognize_acyclic(node_set, n, acyclic_members, region_entry,
                                follow, entry);
      if (n->has_loop_follow && n->loop_follow != nullptr) {
        touch(n);
        n->succs.insert(n->loop_follow);
        n->loop_follow->preds.insert(n);
      }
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

      if (RegionNode *latch = find_loop(n, node_set, loop_members)) {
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
      ++position;
    }

    if (!change)
      change = fall_back_joins_without_successors(node_set, entry);
    if (!change)
      change = fall_back_earliest_predecessor(node_set, entry);
    if (!change)
      change = fall_back_lowest_postorder(node_set, entry);
    if (!all_reachable && !literal_numbering) {
      // Loop preparation can leave live nodes that the entry no longer
      // reaches. Their edges keep the classes this pass's numbering gives
      // them, so then that numbering is completed.
      if (every_live_node_reached(node_set, entry))
        all_reachable = true;
      else
        complete_numbering();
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
bool StructuralAnalysis::give_up_all_but_lowest(NodeSet &node_set,
                                                RegionNode *entry,
                                                RegionNode *n, int lowest) {
  bool gave_up = false;
  for (auto it = n->preds.begin(); it != n->preds.end();) {
    RegionNode *p = *it++; // step past p before it can be erased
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
bool StructuralAnalysis::fall_back_joins_without_successors(NodeSet &node_set,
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
bool StructuralAnalysis::fall_back_earliest_predecessor(NodeSet &node_set,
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
bool StructuralAnalysis::fall_back_lowest_postorder(NodeSet &node_set,
                                                    RegionNode *entry) {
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

void StructuralAnalysis::trace_pass(NodeSet &node_set,
                                    RegionNode *last_region) {
  if (last_region != nullptr)
    print_region_tree(last_region);
  print_unstructured_branches();
  std::cout.flush();
  std::printf("%ld\n", static_cast<long>(node_set.size()));
  std::fflush(stdout);
  *report_stream << "********************\n";
}

} // namespace analysis

// Shared fixture for the analysis unit tests: builds a small control-flow
// graph from a compact edge list, runs `build_nodes` over it, looks nodes up
// by label, numbers the region graph and checks its consistency. Also a
// capture of standard error for the report tests.
#pragma once

#include "Reducer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace analysis_test {

using analysis::NodeSet;
using analysis::Reducer;
using analysis::RegionNode;

/// A graph and an analysis over it. `edges` holds items "FROM->TO" (one
/// branch edge each; repeating an item adds a parallel edge) or a bare label
/// (a block without edges of its own). Labels are "entry", "exit" or "B" and a
/// number; the B blocks are created in ascending number whatever the order of
/// the items, so creation order is entry, exit, B1, B2, ... With `build` the
/// region graph is built (and pruned) at once.
class AnalysisGraph {
public:
  ir::ControlFlowGraph cfg;
  Reducer sa{&cfg};

  explicit AnalysisGraph(const std::vector<std::string> &edges,
                         bool build = true) {
    blocks["entry"] = cfg.entry_block();
    blocks["exit"] = cfg.exit_block();
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<int, std::string> numbered;
    for (const std::string &item : edges) {
      std::size_t arrow = item.find("->");
      if (arrow == std::string::npos) {
        declare(item, numbered);
        continue;
      }
      std::string from = item.substr(0, arrow);
      std::string to = item.substr(arrow + 2);
      declare(from, numbered);
      declare(to, numbered);
      pairs.emplace_back(from, to);
    }
    for (const auto &entry : numbered)
      blocks[entry.second] =
          cfg.add_block(ir::BasicBlock(entry.second, cfg.allocate_id(), {}));
    for (const auto &pair : pairs)
      cfg.add_edge(
          ir::Edge(block(pair.first), block(pair.second), ir::Edge::Branch));
    if (build)
      sa.build_nodes(sa.nodes);
  }

  AnalysisGraph(const AnalysisGraph &) = delete;
  AnalysisGraph &operator=(const AnalysisGraph &) = delete;

  /// The block labelled `label` that the description created.
  ir::BlockHandle block(const std::string &label) {
    auto found = blocks.find(label);
    if (found == blocks.end()) {
      ADD_FAILURE() << "no block " << label;
      std::abort();
    }
    return found->second;
  }

  /// The leaf of the block labelled `label`.
  RegionNode *node(const std::string &label) {
    RegionNode *leaf = sa.leaf_of(block(label));
    if (!leaf) {
      ADD_FAILURE() << "no leaf for " << label;
      std::abort();
    }
    return leaf;
  }

  /// The live node labelled `label` (a leaf or a region), or null.
  RegionNode *live(const std::string &label) {
    for (RegionNode *n : sa.nodes)
      if (n->block->label == label)
        return n;
    return nullptr;
  }

  /// The live node that holds the entry block.
  RegionNode *entry_node() { return sa.outermost_region_of(cfg.entry_block()); }

  /// Clears the marks of the path tests, as a caller of `has_path` must.
  /// The analysis offers no public way to do so; `reaches_avoiding_edge`
  /// clears them first and here marks only a scratch node.
  void clear_path_marks() {
    RegionNode scratch;
    NodeSet none;
    sa.reaches_avoiding_edge(none, &scratch, &scratch, nullptr);
  }

  /// `has_path` with the marks cleared first.
  bool path(const std::string &from, const std::string &to, const NodeSet &set,
            RegionNode *avoid = nullptr) {
    clear_path_marks();
    return sa.has_path(node(from), node(to), set, avoid);
  }

  /// A fresh numbering of the live graph from the entry node.
  void number() {
    sa.reset_numbering();
    sa.number_nodes(sa.nodes, entry_node());
  }

  /// Records `cls` for the pair (from, to), as a numbering or an earlier,
  /// given-up edge would have left it.
  void set_class(const std::string &from, const std::string &to, int cls) {
    Reducer::recorded_class(node(from), node(to)) = cls;
  }

  /// Whether every live node's `preds` and `succs` name live nodes only and
  /// agree with each other, and every live node is parentless.
  ::testing::AssertionResult verify() {
    for (RegionNode *n : sa.nodes) {
      if (n->parent)
        return ::testing::AssertionFailure()
               << n->block->label << " is live but has a parent";
      for (RegionNode *s : n->succs) {
        if (!sa.nodes.count(s))
          return ::testing::AssertionFailure()
                 << n->block->label << " has dead successor "
                 << s->block->label;
        if (!s->preds.count(n))
          return ::testing::AssertionFailure()
                 << s->block->label << " does not list " << n->block->label
                 << " as predecessor";
      }
      for (RegionNode *p : n->preds) {
        if (!sa.nodes.count(p))
          return ::testing::AssertionFailure()
                 << n->block->label << " has dead predecessor "
                 << p->block->label;
        if (!p->succs.count(n))
          return ::testing::AssertionFailure()
                 << p->block->label << " does not list " << n->block->label
                 << " as successor";
      }
    }
    return ::testing::AssertionSuccess();
  }

private:
  std::map<std::string, ir::BlockHandle> blocks;

  static void declare(const std::string &label,
                      std::map<int, std::string> &numbered) {
    if (label == "entry" || label == "exit")
      return;
    if (label.size() < 2 || label[0] != 'B') {
      ADD_FAILURE() << "bad label " << label;
      return;
    }
    numbered[std::stoi(label.substr(1))] = label;
  }
};

/// The text of the benchmark generator's listing of `shape` with `blocks`
/// blocks from `seed`; empty when the generator cannot be run.
inline std::string generated_listing(const std::string &shape, int blocks,
                                     int seed) {
  const std::string command = std::string("'" STRUCTURE_GENERATOR "' ") +
                              shape + " " + std::to_string(blocks) + " " +
                              std::to_string(seed);
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return text;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, got);
  pclose(pipe);
  return text;
}

/// Labels of the nodes in set order, separated by spaces.
inline std::string labels(const NodeSet &set) {
  std::string text;
  for (const RegionNode *n : set)
    text += (text.empty() ? "" : " ") + n->block->label;
  return text;
}

/// Labels of a node's neighbours in set order, separated by spaces.
inline std::string labels(const analysis::NeighbourSet &set) {
  std::string text;
  for (const RegionNode *n : set)
    text += (text.empty() ? "" : " ") + n->block->label;
  return text;
}

/// Labels of the nodes in list order, separated by spaces.
inline std::string labels(const std::vector<RegionNode *> &list) {
  std::string text;
  for (const RegionNode *n : list)
    text += (text.empty() ? "" : " ") + n->block->label;
  return text;
}

/// The label of a node, or "null".
inline std::string label_of(const RegionNode *n) {
  return n ? n->block->label : "null";
}

/// Block pairs as "SRC->DST" items separated by spaces.
inline std::string pairs(const std::vector<analysis::BlockPair> &list) {
  std::string text;
  for (const auto &pair : list)
    text += (text.empty() ? "" : " ") + pair.first->label + "->" +
            pair.second->label;
  return text;
}

/// An edge class recorded for a pair after the numbering, as a stale class
/// of a given-up edge (or an edge seen differently) would be.
struct ClassOverride {
  const char *from, *to;
  int cls;
};

/// Points an analysis's reports at a string for its lifetime (the library's
/// `StructuralAnalysis` or the `Reducer` under it).
class ReportCapture {
public:
  template <typename Analysis>
  explicit ReportCapture(Analysis &analysis)
      : stream(analysis.report_stream), saved(analysis.report_stream) {
    analysis.report_stream = &buffer;
  }
  ~ReportCapture() { stream = saved; }
  ReportCapture(const ReportCapture &) = delete;
  ReportCapture &operator=(const ReportCapture &) = delete;

  std::string text() const { return buffer.str(); }

private:
  std::ostream *&stream;
  std::ostream *saved;
  std::ostringstream buffer;
};

} // namespace analysis_test

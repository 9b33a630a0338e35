// The structurer of the code view: folds conditions, finds loops and their
// successors, and writes each region under its dominator (see
// CodeStructurer.h). Every walk is iterative; statement nesting is bounded
// (deeper parts are written at the top level and reached by `goto`).
#include "CodeStructurer.h"

#include "ElseIfChains.h"
#include "FallingTails.h"
#include "SharedTails.h"

#include "SwitchTrees.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace structure {

namespace analysis {

namespace {

constexpr int kNone = -1;

/// One arm of a multi-way jump.
struct CodeSwitchArm {
  uint32_t to = 0;
  std::vector<int64_t> values; // ascending; empty when not known
  bool is_default = false;
};
/// Statement nesting beyond which a part is written at the top level.
constexpr int kMaxDepth = 96;
/// A block of at most this many instructions may be copied to a jump.
constexpr std::size_t kCopyLimit = 4;
/// A block leading only to exit, of at most this many instructions, is a
/// return with that block at every jump to it.
constexpr std::size_t kReturnLimit = 10;
/// A loop's test block of at most this many instructions is written in the
/// loop's condition.
constexpr std::size_t kTestLimit = 8;
/// Nodes a loop may take in beyond its cycle (exit paths ending in its
/// successor or a return).
constexpr std::size_t kAbsorbLimit = 256;
/// Of the loops an edge leaves, the innermost this many record it (and the
/// outermost, whose level places its target).
constexpr std::size_t kExitDepth = 4;
/// Passes of condition folding.
constexpr int kFoldPasses = 8;
/// Leaves of a folded condition, at most.
constexpr std::size_t kFoldLeaves = 16;

/// Where the code continues after a statement list, and what `break` and
/// `continue` reach there.
struct Context {
  int breaks = kNone;
  int continues = kNone;
};

/// Instructions of `block`: from `sizes` when given, else its list.
static std::size_t block_size(const ir::BasicBlock &block,
                              const std::vector<std::size_t> *sizes) {
  if (sizes != nullptr)
    return block.id < sizes->size() ? (*sizes)[block.id] : 0;
  return block.instructions.size();
}

/// Each block's instructions, by block id.
static std::vector<std::size_t>
sizes_by_id(const ir::ControlFlowGraph &graph,
            const std::vector<std::size_t> *sizes) {
  std::vector<std::size_t> by_id;
  for (auto block = graph.blocks_begin(); block != graph.blocks_end();
       ++block) {
    if (block->id >= by_id.size())
      by_id.resize(block->id + 1, 0);
    by_id[block->id] = block_size(*block, sizes);
  }
  return by_id;
}

class Structurer {
public:
  Structurer(const ir::ControlFlowGraph &graph, const CodeFacts *facts,
             const std::vector<std::size_t> *sizes)
      : graph_(graph), facts_(facts), block_sizes_(sizes) {}

  CodeProgram run(CodeStructureFigures *figures);

private:
  // --- the node graph ---
  const ir::ControlFlowGraph &graph_;
  const CodeFacts *facts_;
  const std::vector<std::size_t> *block_sizes_;
  std::vector<char> switch_;           // node ends in a jump-table jump
  std::vector<uint32_t> ids_;          // node -> block id
  std::vector<std::size_t> sizes_;     // node -> instructions
  std::vector<std::vector<int>> raw_;  // node -> distinct block successors
  std::vector<std::vector<int>> succ_; // node -> successors after folding
  std::vector<std::vector<int>> pred_;
  std::vector<char> alive_;    // not folded into another node
  std::vector<CodeTest> test_; // two-way nodes: true leads to succ_[0]
  int entry_ = 0;
  int exit_ = kNone;

  // --- depth-first numbers and loops ---
  std::vector<int> pre_, last_, post_;
  std::vector<int> preorder_;
  std::vector<int> loop_parent_;
  std::vector<char> header_;
  std::vector<int> follow_; // header -> chosen successor or kNone
  std::vector<int> taken_;  // node -> loop that takes it in (a stamp)
  // Scratch marks for sets of nodes: a node is in the current set when its
  // mark equals the stamp the set was given.
  mutable std::vector<int> mark_;
  mutable std::vector<int> slot_;
  mutable int stamp_ = 0;
  int next_stamp() const { return ++stamp_; }
  std::vector<char> placed_return_; // floating block already placed
  // Return blocks, and small blocks leading only to one: placed at the
  // first jump to them, returned with or copied at the others.
  std::vector<char> floating_;
  void find_floating();
  std::vector<std::vector<int>> exits_;   // header -> exit targets (raw)
  std::vector<std::vector<int>> members_; // header (or top) -> direct members
  std::vector<int> top_members_;
  std::vector<char> forced_; // header -> no test placed in the condition

  // --- regions ---
  std::vector<int> rpo_; // region-local order
  std::vector<int> idom_;
  std::vector<int> dag_preds_;
  std::vector<std::vector<int>> dag_pred_list_;
  void order_after(int node, std::vector<int> &after) const;
  std::vector<std::vector<int>> kids_;      // member role
  std::vector<std::vector<int>> root_kids_; // region root role
  std::vector<int> latch_; // header -> latch placed in the do-while test
  std::vector<int> local_; // scratch: node -> index in a region walk
  std::vector<char> on_stack_;

  // --- emission ---
  std::vector<int> in_test_; // block node -> header whose test places it
  std::vector<std::pair<int, Context>> deferred_;
  std::vector<int> goto_targets_;
  std::size_t copied_blocks_ = 0;
  std::size_t copied_instructions_ = 0;

  void build_nodes();
  void recover_switch_trees();
  // Switches recovered from trees of tests, and per node the one it roots
  // (kNone for none).
  std::vector<RecoveredSwitch> recovered_;
  std::vector<int> recovered_at_;
  void fold_conditions();
  bool try_fold(int node);
  void number();
  void find_loops();
  bool is_ancestor(int a, int b) const {
    return pre_[a] <= pre_[b] && pre_[b] <= last_[a];
  }
  int region_of(int node) const { return loop_parent_[node]; }
  bool contains(int header, int node) const;
  bool direct_member(int node, int region) const;
  void number_loop_forest();
  std::vector<int> forest_in_, forest_out_;
  int classify(int region, int target, bool *dag) const;
  void collect_exits();
  void choose_follows();
  void keep_level_exits();
  std::vector<std::vector<int>> lift_;
  void absorb(int header);
  bool is_return_block(int node) const;
  std::vector<std::pair<int, bool>> level_targets(int region, int node) const;
  void compute_region(int region, int root);
  bool emit_attempt(CodeProgram &program);
  void emit_list(int first, int follow, const Context &context, int depth,
                 int region, bool first_is_root, CodeBlockList &out);
  void emit_node(int node, bool as_root, int region, int follow,
                 const Context &context, int depth, CodeBlockList &out,
                 std::vector<std::pair<int, int>> &pending);
  void emit_loop(int header, const Context &context, int depth,
                 CodeBlockList &out);
  void emit_arm(int target, bool inline_kid, int region, int follow,
                const Context &context, int depth, CodeBlockList &out);
  void emit_switch(int node, int region, int follow_here,
                   const std::vector<int> &kids, const Context &context,
                   int depth, CodeBlockList &out);
  void jump(int target, int follow, const Context &context, CodeBlockList &out,
            bool allow_copy = true);
  CodeTest oriented_test(int node, int toward) const;
  bool copyable(int target, int budget) const;
  bool jumps_without_goto(int target, int follow, const Context &context,
                          int budget) const;
  bool copy_without_goto(int target, int follow, const Context &context,
                         int budget) const;
  void emit_copy(int target, int follow, const Context &context, int budget,
                 CodeBlockList &out);
  CodeTest negated(const CodeTest &test) const;
  int other_successor(int node, int to) const;
  void place_in_test(const CodeTest &test, int header);
  CodeProgram plain_program() const;
};

// ---------------------------------------------------------------------------
// The node graph: reachable blocks, distinct successors.

void Structurer::build_nodes() {
  uint32_t largest = 0;
  for (auto block = graph_.blocks_begin(); block != graph_.blocks_end();
       ++block)
    largest = std::max(largest, block->id);
  std::vector<int> index(static_cast<std::size_t>(largest) + 1, kNone);
  std::vector<const ir::BasicBlock *> blocks;
  std::vector<const ir::BasicBlock *> stack{&*graph_.entry_block()};
  index[graph_.entry_block()->id] = 0;
  blocks.push_back(&*graph_.entry_block());
  while (!stack.empty()) {
    const ir::BasicBlock *block = stack.back();
    stack.pop_back();
    for (auto successor : block->successors) {
      if (index[successor->id] != kNone)
        continue;
      index[successor->id] = static_cast<int>(blocks.size());
      blocks.push_back(&*successor);
      if (successor->id != graph_.exit_block()->id)
        stack.push_back(&*successor);
    }
  }
  // Nodes in ascending block id, so every later order is id-based.
  std::sort(blocks.begin(), blocks.end(),
            [](const ir::BasicBlock *a, const ir::BasicBlock *b) {
              return a->id < b->id;
            });
  for (std::size_t node = 0; node < blocks.size(); ++node)
    index[blocks[node]->id] = static_cast<int>(node);
  std::size_t count = blocks.size();
  ids_.resize(count);
  sizes_.resize(count);
  raw_.assign(count, {});
  pred_.assign(count, {});
  alive_.assign(count, 1);
  test_.assign(count, CodeTest());
  for (std::size_t node = 0; node < count; ++node) {
    const ir::BasicBlock *block = blocks[node];
    ids_[node] = block->id;
    sizes_[node] = block_size(*block, block_sizes_);
    if (block->id == graph_.exit_block()->id) {
      exit_ = static_cast<int>(node);
      continue;
    }
    for (auto successor : block->successors) {
      int target = index[successor->id];
      if (std::find(raw_[node].begin(), raw_[node].end(), target) ==
          raw_[node].end())
        raw_[node].push_back(target);
    }
  }
  entry_ = index[graph_.entry_block()->id];
  succ_ = raw_;
  for (std::size_t node = 0; node < count; ++node)
    for (int target : succ_[node])
      pred_[target].push_back(static_cast<int>(node));
  switch_.assign(count, 0);
  CodeSwitchFacts unused;
  for (std::size_t node = 0; node < count; ++node)
    if (facts_ && static_cast<int>(node) != exit_ &&
        static_cast<int>(node) != entry_ &&
        facts_->switch_facts(ids_[node], &unused))
      switch_[node] = 1;
  for (std::size_t node = 0; node < count; ++node)
    if (succ_[node].size() == 2 && !switch_[node]) {
      CodeTest &leaf = test_[node];
      leaf.block = ids_[node];
      leaf.to = ids_[succ_[node][0]];
    }
  recover_switch_trees();
}

// Each recovered switch becomes one node: its root, with the arms'
// targets as successors; the tests and tables it runs leave the graph.
void Structurer::recover_switch_trees() {
  recovered_at_.assign(ids_.size(), kNone);
  if (facts_ == nullptr)
    return;
  SwitchTreeGraph graph;
  graph.ids = ids_;
  graph.successors = succ_;
  graph.predecessors = pred_;
  graph.tables = switch_;
  graph.entry = entry_;
  graph.exit = exit_;
  recovered_ = recover_switches(graph, *facts_);
  for (std::size_t index = 0; index < recovered_.size(); ++index) {
    const RecoveredSwitch &found = recovered_[index];
    const int root = found.root;
    std::vector<int> inside = found.dispatch;
    inside.push_back(root);
    auto is_inside = [&](int node) {
      return std::find(inside.begin(), inside.end(), node) != inside.end();
    };
    for (int node : found.dispatch) {
      alive_[node] = 0;
      succ_[node].clear();
      pred_[node].clear();
      test_[node] = CodeTest();
    }
    succ_[root] = found.targets;
    for (int target : found.targets) {
      std::vector<int> &from = pred_[target];
      from.erase(std::remove_if(from.begin(), from.end(), is_inside),
                 from.end());
      from.push_back(root);
    }
    switch_[root] = 1;
    test_[root] = CodeTest();
    recovered_at_[root] = static_cast<int>(index);
  }
}

int Structurer::other_successor(int node, int to) const {
  const std::vector<int> &targets = raw_[node];
  return targets[0] == to ? targets[1] : targets[0];
}

CodeTest Structurer::negated(const CodeTest &test) const {
  // De Morgan down to the leaves; a leaf names the block's other branch.
  CodeTest result;
  std::vector<std::pair<const CodeTest *, CodeTest *>> work{{&test, &result}};
  while (!work.empty()) {
    auto [from, into] = work.back();
    work.pop_back();
    if (from->kind == CodeTest::Leaf) {
      *into = *from;
      uint32_t block = from->block;
      // Find the node of the block: leaves keep block ids, nodes are in
      // ascending id order.
      auto found = std::lower_bound(ids_.begin(), ids_.end(), block);
      int node = static_cast<int>(found - ids_.begin());
      auto target = std::lower_bound(ids_.begin(), ids_.end(), from->to);
      int to = static_cast<int>(target - ids_.begin());
      into->to = ids_[other_successor(node, to)];
      continue;
    }
    into->kind = from->kind == CodeTest::And ? CodeTest::Or : CodeTest::And;
    into->tests.resize(from->tests.size());
    for (std::size_t index = 0; index < from->tests.size(); ++index)
      work.push_back({&from->tests[index], &into->tests[index]});
  }
  return result;
}

/// `a` then `b`, flattened into one And (`kind`) where either already is.
static CodeTest combined(CodeTest::Kind kind, CodeTest a, CodeTest b) {
  CodeTest result;
  result.kind = kind;
  for (CodeTest *part : {&a, &b}) {
    if (part->kind == kind)
      for (CodeTest &inner : part->tests)
        result.tests.push_back(std::move(inner));
    else
      result.tests.push_back(std::move(*part));
  }
  return result;
}

/// Sets `runs` on every leaf of `test`.
static void set_runs(CodeTest &test) {
  std::vector<CodeTest *> work{&test};
  while (!work.empty()) {
    CodeTest *current = work.back();
    work.pop_back();
    if (current->kind == CodeTest::Leaf)
      current->runs = true;
    for (CodeTest &inner : current->tests)
      work.push_back(&inner);
  }
}

/// The leaf evaluated first.
static CodeTest &first_leaf(CodeTest &test) {
  CodeTest *current = &test;
  while (current->kind != CodeTest::Leaf)
    current = &current->tests.front();
  return *current;
}

/// The number of leaves of `test`, counted up to `limit` (then `limit`).
std::size_t leaves_up_to(const CodeTest &test, std::size_t limit) {
  std::size_t leaves = 0;
  std::vector<const CodeTest *> stack{&test};
  while (!stack.empty() && leaves < limit) {
    const CodeTest *t = stack.back();
    stack.pop_back();
    if (t->kind == CodeTest::Leaf)
      ++leaves;
    for (const CodeTest &operand : t->tests)
      stack.push_back(&operand);
  }
  return std::min(leaves, limit);
}

bool Structurer::try_fold(int node) {
  if (!alive_[node] || succ_[node].size() != 2 || node == entry_ ||
      switch_[node])
    return false;
  for (int side = 0; side < 2; ++side) {
    int inner = succ_[node][side];
    int shared = succ_[node][1 - side];
    if (inner == exit_ || inner == node || inner == entry_ ||
        succ_[inner].size() != 2 || pred_[inner].size() != 1 ||
        switch_[inner] || shared == node || shared == inner)
      continue;
    const std::vector<int> &next = succ_[inner];
    if (std::find(next.begin(), next.end(), shared) == next.end() ||
        std::find(next.begin(), next.end(), node) != next.end() ||
        std::find(next.begin(), next.end(), inner) != next.end())
      continue;
    int other = next[0] == shared ? next[1] : next[0];
    // A condition of more leaves than a reader follows stays two tests;
    // the bound also keeps every condition tree shallow and small.
    if (leaves_up_to(test_[node], kFoldLeaves) +
            leaves_up_to(test_[inner], kFoldLeaves) >
        kFoldLeaves)
      continue;
    // node leads to inner, inner to other: both true means `other`.
    CodeTest toward_inner = side == 0 ? test_[node] : negated(test_[node]);
    CodeTest inner_test =
        next[0] == other ? test_[inner] : negated(test_[inner]);
    set_runs(inner_test);
    test_[node] =
        combined(CodeTest::And, std::move(toward_inner), std::move(inner_test));
    succ_[node] = {other, shared};
    alive_[inner] = 0;
    // Predecessors: `other` now comes from node, `shared` loses inner.
    for (int &from : pred_[other])
      if (from == inner)
        from = node;
    auto &shared_preds = pred_[shared];
    shared_preds.erase(
        std::remove(shared_preds.begin(), shared_preds.end(), inner),
        shared_preds.end());
    succ_[inner].clear();
    pred_[inner].clear();
    return true;
  }
  return false;
}

void Structurer::fold_conditions() {
  for (int pass = 0; pass < kFoldPasses; ++pass) {
    bool changed = false;
    // Post order: inner conditions fold before the ones that lead to them.
    number();
    std::vector<int> order(post_.size());
    std::vector<int> by_post;
    for (std::size_t node = 0; node < post_.size(); ++node)
      if (post_[node] != kNone)
        by_post.push_back(static_cast<int>(node));
    std::sort(by_post.begin(), by_post.end(),
              [&](int a, int b) { return post_[a] < post_[b]; });
    for (int node : by_post)
      while (try_fold(node))
        changed = true;
    if (!changed)
      break;
  }
}

// ---------------------------------------------------------------------------
// Depth-first numbers and the loop forest.

void Structurer::number() {
  std::size_t count = ids_.size();
  pre_.assign(count, kNone);
  last_.assign(count, kNone);
  post_.assign(count, kNone);
  preorder_.clear();
  int next_pre = 0, next_post = 0;
  std::vector<std::pair<int, std::size_t>> stack;
  pre_[entry_] = next_pre++;
  preorder_.push_back(entry_);
  stack.push_back({entry_, 0});
  while (!stack.empty()) {
    auto &[node, position] = stack.back();
    if (position < succ_[node].size()) {
      int target = succ_[node][position++];
      if (target == exit_ || pre_[target] != kNone)
        continue;
      pre_[target] = next_pre++;
      preorder_.push_back(target);
      stack.push_back({target, 0});
      continue;
    }
    last_[node] = next_pre - 1;
    post_[node] = next_post++;
    stack.pop_back();
  }
}

static int find_root(std::vector<int> &parent, int node) {
  int root = node;
  while (parent[root] != root)
    root = parent[root];
  while (parent[node] != root) {
    int next = parent[node];
    parent[node] = root;
    node = next;
  }
  return root;
}

void Structurer::find_loops() {
  std::size_t count = ids_.size();
  loop_parent_.assign(count, kNone);
  header_.assign(count, 0);
  std::vector<int> union_parent(count);
  for (std::size_t node = 0; node < count; ++node)
    union_parent[node] = static_cast<int>(node);
  std::vector<int> stamp(count, kNone);
  std::vector<int> work, body;
  for (auto position = preorder_.rbegin(); position != preorder_.rend();
       ++position) {
    int head = *position;
    work.clear();
    body.clear();
    for (int from : pred_[head]) {
      if (pre_[from] == kNone || !is_ancestor(head, from))
        continue;
      header_[head] = 1;
      if (from == head)
        continue;
      int root = find_root(union_parent, from);
      if (root != head && stamp[root] != head) {
        stamp[root] = head;
        work.push_back(root);
      }
    }
    while (!work.empty()) {
      int member = work.back();
      work.pop_back();
      body.push_back(member);
      for (int from : pred_[member]) {
        if (pre_[from] == kNone || !is_ancestor(head, from))
          continue; // an entry from outside: reached by goto
        int root = find_root(union_parent, from);
        if (root != head && stamp[root] != head) {
          stamp[root] = head;
          work.push_back(root);
        }
      }
    }
    for (int member : body) {
      loop_parent_[member] = head;
      union_parent[member] = head;
    }
  }
}

/// Numbers the loop forest depth-first, so that a loop holds exactly the
/// nodes numbered from its header to the last of its subtree.
void Structurer::number_loop_forest() {
  std::size_t count = ids_.size();
  std::vector<std::vector<int>> children(count);
  std::vector<int> roots;
  for (std::size_t index = 0; index < count; ++index) {
    int node = static_cast<int>(index);
    if (pre_[node] == kNone)
      continue;
    if (loop_parent_[node] == kNone)
      roots.push_back(node);
    else
      children[loop_parent_[node]].push_back(node);
  }
  forest_in_.assign(count, kNone);
  forest_out_.assign(count, kNone);
  int next = 0;
  std::vector<std::pair<int, std::size_t>> stack;
  for (int root : roots) {
    forest_in_[root] = next++;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      auto &[node, position] = stack.back();
      if (position < children[node].size()) {
        int child = children[node][position++];
        forest_in_[child] = next++;
        stack.push_back({child, 0});
        continue;
      }
      forest_out_[node] = next - 1;
      stack.pop_back();
    }
  }
}

bool Structurer::contains(int header, int node) const {
  if (header == kNone)
    return true;
  if (node == kNone || node == exit_ || pre_[node] == kNone)
    return false;
  // A node a loop took in is numbered where it was before.
  if (taken_[node] != kNone) {
    if (header == node)
      return true;
    node = loop_parent_[node];
    // Taken in from the top level: inside no loop.
    if (node == kNone)
      return false;
  }
  return forest_in_[header] <= forest_in_[node] &&
         forest_in_[node] <= forest_out_[header];
}

/// Whether `node` is a member of `region` itself, not of a loop inside it.
bool Structurer::direct_member(int node, int region) const {
  return node != kNone && node != exit_ && loop_parent_[node] == region;
}

int Structurer::classify(int region, int target, bool *dag) const {
  *dag = false;
  if (target == exit_ || target == region)
    return target;
  if (region != kNone && !contains(region, target))
    return target;
  if (!direct_member(target, region))
    return target; // into a nested loop past its entry
  if (region != kNone && latch_[region] == target)
    return target;
  *dag = true;
  return target;
}

void Structurer::find_floating() {
  std::size_t count = ids_.size();
  floating_.assign(count, 0);
  for (std::size_t node = 0; node < count; ++node)
    floating_[node] = is_return_block(static_cast<int>(node));
  // Chains of small blocks towards a return, a few steps back.
  for (int step = 0; step < 3; ++step)
    for (std::size_t index = 0; index < count; ++index) {
      int node = static_cast<int>(index);
      if (!floating_[node] && node != exit_ && node != entry_ && alive_[node] &&
          !header_[node] && succ_[node].size() == 1 &&
          succ_[node][0] != exit_ && floating_[succ_[node][0]] &&
          sizes_[node] <= kCopyLimit)
        floating_[node] = 1;
    }
}

bool Structurer::is_return_block(int node) const {
  return node != exit_ && node != entry_ && alive_[node] &&
         succ_[node].size() == 1 && succ_[node][0] == exit_ && !header_[node] &&
         sizes_[node] <= kReturnLimit;
}

void Structurer::collect_exits() {
  std::size_t count = ids_.size();
  exits_.assign(count, {});
  // lift_[k][x]: the loop 2^k levels out from loop x (kNone past the top).
  lift_.assign(1, loop_parent_);
  for (std::size_t level = 1; level < 32; ++level) {
    const std::vector<int> &below = lift_[level - 1];
    std::vector<int> next(count, kNone);
    bool any = false;
    for (std::size_t index = 0; index < count; ++index)
      if (below[index] != kNone) {
        next[index] = below[below[index]];
        any = any || next[index] != kNone;
      }
    if (!any)
      break;
    lift_.push_back(std::move(next));
  }
  for (std::size_t index = 0; index < count; ++index) {
    int node = static_cast<int>(index);
    if (pre_[node] == kNone)
      continue;
    for (int target : succ_[node]) {
      // The loops the edge leaves, innermost first. Past a few, only the
      // innermost and outermost record it: the outermost's level places
      // the target, the innermost may take its path in; the ones between
      // would only count it.
      int loop = header_[node] ? node : loop_parent_[node];
      auto leaves = [&](int candidate) {
        return candidate != kNone &&
               (target == exit_ || !contains(candidate, target));
      };
      // The innermost few, walked; then the outermost, found by halving.
      std::size_t walked = 0;
      for (; walked < kExitDepth && leaves(loop); ++walked) {
        exits_[loop].push_back(target); // per edge: counts matter
        loop = loop_parent_[loop];
      }
      if (walked < kExitDepth || !leaves(loop))
        continue;
      for (std::size_t level = lift_.size(); level-- > 0;)
        if (leaves(lift_[level][loop]))
          loop = lift_[level][loop];
      exits_[loop].push_back(target);
    }
  }
}

/// Keeps of each loop's exits only those its parent level can place after
/// it (the others are jumps, written where they leave).
void Structurer::keep_level_exits() {
  for (std::size_t index = 0; index < exits_.size(); ++index) {
    int head = static_cast<int>(index);
    if (!header_[head])
      continue;
    int parent = loop_parent_[head];
    std::vector<int> &exits = exits_[head];
    exits.erase(std::remove_if(exits.begin(), exits.end(),
                               [&](int target) {
                                 return target != follow_[head] &&
                                        target != parent &&
                                        !direct_member(target, parent);
                               }),
                exits.end());
  }
}

void Structurer::choose_follows() {
  std::size_t count = ids_.size();
  follow_.assign(count, kNone);
  taken_.assign(count, kNone);
  // Inner loops first: their headers come later in preorder.
  for (auto position = preorder_.rbegin(); position != preorder_.rend();
       ++position) {
    int head = *position;
    if (!header_[head])
      continue;
    int parent = loop_parent_[head];
    std::vector<std::pair<int, int>> scores; // candidate, exit edges
    int stamp = next_stamp();
    auto add_score = [&](int candidate, int amount) {
      if (mark_[candidate] == stamp) {
        scores[slot_[candidate]].second += amount;
        return;
      }
      mark_[candidate] = stamp;
      slot_[candidate] = static_cast<int>(scores.size());
      scores.push_back({candidate, amount});
    };
    for (int target : exits_[head]) {
      if (target == exit_)
        continue;
      if (target != parent && !direct_member(target, parent))
        continue; // beyond the parent, or inside a nested loop
      add_score(target, 1);
    }
    // An exit path of one block leading on counts for where it leads.
    std::vector<std::pair<int, int>> extra;
    for (auto &[candidate, score] : scores) {
      if (candidate == parent || header_[candidate] ||
          succ_[candidate].size() != 1)
        continue;
      bool inside = true;
      for (int from : pred_[candidate])
        inside = inside && contains(head, from);
      int next = succ_[candidate][0];
      if (inside && next != exit_ &&
          (next == parent || direct_member(next, parent)))
        extra.push_back({next, score});
    }
    for (auto &[candidate, score] : extra)
      add_score(candidate, score);
    int best = kNone, best_score = 0;
    bool best_returns = true;
    for (auto &[candidate, score] : scores) {
      bool returns = floating_[candidate];
      bool better;
      if (best == kNone)
        better = true;
      else if (returns != best_returns)
        better = !returns;
      else if (score != best_score)
        better = score > best_score;
      else
        better = post_[candidate] < post_[best];
      if (better) {
        best = candidate;
        best_score = score;
        best_returns = returns;
      }
    }
    follow_[head] = best;
    absorb(head);
    // From here on only the distinct exit targets matter.
    std::vector<int> &exits = exits_[head];
    int distinct = next_stamp();
    std::size_t kept = 0;
    for (int target : exits)
      if (mark_[target] != distinct) {
        mark_[target] = distinct;
        exits[kept++] = target;
      }
    exits.resize(kept);
  }
}

/// Takes into the loop the nodes entered only from it that lead only to its
/// successor or to exit, so their jumps there are `break` and `return`.
void Structurer::absorb(int head) {
  int parent = loop_parent_[head];
  int follow = follow_[head];
  // taken_[node] == head: the node is taken (a stamp per loop).
  std::vector<int> taken;
  auto is_taken = [&](int node) { return taken_[node] == head; };
  auto candidate = [&](int node) {
    return node != exit_ && node != follow && node != parent &&
           node != entry_ && !header_[node] && !contains(head, node) &&
           (loop_parent_[node] == kNone ||
            contains(loop_parent_[node], head)) &&
           !is_taken(node) && pre_[node] != kNone && !floating_[node];
  };
  auto entered_from_loop = [&](int node) {
    for (int from : pred_[node])
      if (!contains(head, from) && !is_taken(from))
        return false;
    return true;
  };
  auto take = [&](int node, std::vector<int> &work) {
    taken_[node] = head;
    taken.push_back(node);
    work.push_back(node);
  };
  std::vector<int> work;
  for (int target : exits_[head])
    if (candidate(target) && entered_from_loop(target))
      take(target, work);
  while (!work.empty() && taken.size() < kAbsorbLimit) {
    int node = work.back();
    work.pop_back();
    for (int target : succ_[node])
      if (candidate(target) && entered_from_loop(target))
        take(target, work);
  }
  // Keep only nodes whose every successor stays inside, is the successor,
  // exit or a return, and whose every predecessor is inside.
  bool changed = true;
  while (changed) {
    changed = false;
    for (int node : taken) {
      if (!is_taken(node))
        continue;
      bool keep = true;
      for (int target : succ_[node])
        keep = keep && (target == follow || target == exit_ ||
                        is_taken(target) || floating_[target]);
      if (keep)
        keep = entered_from_loop(node);
      if (!keep) {
        taken_[node] = kNone;
        changed = true;
      }
    }
  }
  taken.erase(std::remove_if(taken.begin(), taken.end(),
                             [&](int node) { return !is_taken(node); }),
              taken.end());
  std::sort(taken.begin(), taken.end());
  std::vector<int> &exits = exits_[head];
  exits.erase(std::remove_if(exits.begin(), exits.end(),
                             [&](int target) { return is_taken(target); }),
              exits.end());
  for (int node : taken) {
    loop_parent_[node] = head;
    // Its entries from loops nested in this one are their exits now.
    for (int from : pred_[node]) {
      int inner = header_[from] ? from : loop_parent_[from];
      while (inner != kNone && inner != head && loop_parent_[inner] != head)
        inner = loop_parent_[inner];
      if (inner != kNone && inner != head)
        exits_[inner].push_back(node);
    }
    for (int target : succ_[node])
      if (!is_taken(target))
        exits.push_back(target); // the successor, exit or a return
  }
}

/// Targets of `node` at the level of `region`: (node, edge of the acyclic
/// part). A nested loop's targets are its exits.
std::vector<std::pair<int, bool>> Structurer::level_targets(int region,
                                                            int node) const {
  std::vector<std::pair<int, bool>> result;
  const std::vector<int> &targets =
      (header_[node] && node != region) ? exits_[node] : succ_[node];
  result.reserve(targets.size());
  int stamp = next_stamp();
  for (int target : targets) {
    bool dag = false;
    int level = classify(region, target, &dag);
    if (mark_[level] == stamp)
      continue;
    mark_[level] = stamp;
    result.push_back({level, dag});
  }
  // A nested loop's successor first.
  if (header_[node] && node != region && follow_[node] != kNone) {
    for (std::size_t index = 0; index < result.size(); ++index)
      if (result[index].first == follow_[node]) {
        std::rotate(result.begin(), result.begin() + index,
                    result.begin() + index + 1);
        break;
      }
  }
  return result;
}

/// Orders, dominators and dominator children of the acyclic part of
/// `region` (kNone: the routine), rooted at `root`.
void Structurer::compute_region(int region, int root) {
  auto dag_targets = [&](int node) {
    std::vector<int> result;
    const std::vector<std::pair<int, bool>> targets =
        level_targets(region, node);
    result.reserve(targets.size());
    for (auto &[target, dag] : targets)
      if (dag && target != root)
        result.push_back(target);
    return result;
  };
  // Depth-first over the acyclic edges; an edge closing a cycle (possible
  // only where loops were entered past their head) stays a jump.
  std::vector<int> order; // post order
  std::vector<std::vector<int>> lists;
  std::vector<std::pair<int, std::size_t>> stack;
  std::vector<int> met{root};
  local_[root] = 0;
  on_stack_[root] = 1;
  lists.push_back(dag_targets(root));
  stack.push_back({0, 0});
  while (!stack.empty()) {
    auto &[slot, position] = stack.back();
    int node = met[slot];
    if (position < lists[slot].size()) {
      int target = lists[slot][position++];
      if (local_[target] != kNone)
        continue;
      local_[target] = static_cast<int>(met.size());
      on_stack_[target] = 1;
      met.push_back(target);
      lists.push_back(dag_targets(target));
      stack.push_back({local_[target], 0});
      continue;
    }
    on_stack_[node] = 0;
    order.push_back(node);
    stack.pop_back();
  }
  std::reverse(order.begin(), order.end());
  std::vector<int> rank(met.size());
  for (std::size_t index = 0; index < order.size(); ++index)
    rank[local_[order[index]]] = static_cast<int>(index);
  // Predecessors along forward edges.
  std::vector<std::vector<int>> preds(order.size());
  for (int node : order)
    for (int target : lists[local_[node]])
      if (rank[local_[target]] > rank[local_[node]]) {
        auto &list = preds[rank[local_[target]]];
        if (std::find(list.begin(), list.end(), node) == list.end())
          list.push_back(node);
      }
  std::vector<int> dominator(order.size(), 0);
  for (std::size_t index = 1; index < order.size(); ++index) {
    int best = kNone;
    for (int from : preds[index]) {
      int other = rank[local_[from]];
      if (best == kNone) {
        best = other;
        continue;
      }
      int a = best, b = other;
      while (a != b) {
        while (a > b)
          a = dominator[a];
        while (b > a)
          b = dominator[b];
      }
      best = a;
    }
    dominator[index] = best == kNone ? 0 : best;
  }
  root_kids_[root].clear();
  for (std::size_t index = 1; index < order.size(); ++index) {
    int node = order[index];
    rpo_[node] = static_cast<int>(index);
    idom_[node] = order[dominator[index]];
    dag_preds_[node] = static_cast<int>(preds[index].size());
    dag_pred_list_[node] = std::move(preds[index]);
    kids_[node].clear();
  }
  for (std::size_t index = 1; index < order.size(); ++index) {
    int node = order[index];
    if (floating_[node])
      continue; // placed at the first jump to it
    if (dominator[index] == 0)
      root_kids_[root].push_back(node);
    else
      kids_[idom_[node]].push_back(node);
  }
  for (int node : met)
    local_[node] = kNone;
}

// ---------------------------------------------------------------------------
// Emission.

CodeTest Structurer::oriented_test(int node, int toward) const {
  if (succ_[node][0] == toward)
    return test_[node];
  return negated(test_[node]);
}

void Structurer::place_in_test(const CodeTest &test, int header) {
  std::vector<const CodeTest *> work{&test};
  while (!work.empty()) {
    const CodeTest *current = work.back();
    work.pop_back();
    if (current->kind == CodeTest::Leaf && current->runs) {
      auto found = std::lower_bound(ids_.begin(), ids_.end(), current->block);
      in_test_[found - ids_.begin()] = header;
    }
    for (const CodeTest &inner : current->tests)
      work.push_back(&inner);
  }
}

static CodeStatement simple(CodeStatement::Kind kind, uint32_t block = 0) {
  CodeStatement statement;
  statement.kind = kind;
  statement.block = block;
  return statement;
}

/// Appends a statement of `kind` on `block`, made in its place.
static void push_simple(CodeBlockList &list, CodeStatement::Kind kind,
                        uint32_t block = 0) {
  CodeStatement &statement = list.emplace_back();
  statement.kind = kind;
  statement.block = block;
}

/// The list never reaches its end (it ends in a jump, or in an if whose
/// arms both jump).
static bool ends_in_jump(const CodeBlockList &list) {
  const CodeBlockList *current = &list;
  // Only the last statement matters; an if needs both arms checked, which
  // is done with a small explicit stack.
  std::vector<const CodeBlockList *> work{current};
  while (!work.empty()) {
    const CodeBlockList *item = work.back();
    work.pop_back();
    if (item->empty())
      return false;
    const CodeStatement &last = item->back();
    switch (last.kind) {
    case CodeStatement::Goto:
    case CodeStatement::Return:
    case CodeStatement::Break:
    case CodeStatement::Continue:
      continue;
    case CodeStatement::If:
      if (last.else_body.empty())
        return false;
      work.push_back(&last.then_body);
      work.push_back(&last.else_body);
      continue;
    default:
      return false;
    }
  }
  return true;
}

void Structurer::jump(int target, int follow, const Context &context,
                      CodeBlockList &out, bool allow_copy) {
  if (target == follow)
    return;
  if (target == exit_) {
    push_simple(out, CodeStatement::Return);
    return;
  }
  if (target == context.continues) {
    push_simple(out, CodeStatement::Continue);
    return;
  }
  if (target == context.breaks) {
    push_simple(out, CodeStatement::Break);
    return;
  }
  if (floating_[target]) {
    // The first jump places the block; later ones return with it, or run
    // a copy of it on the way to the return.
    int next = succ_[target][0];
    if (!placed_return_[target]) {
      placed_return_[target] = 1;
      push_simple(out, CodeStatement::Block, ids_[target]);
      jump(next, follow, context, out, false);
      return;
    }
    if (next == exit_) {
      CodeStatement statement = simple(CodeStatement::Return, ids_[target]);
      statement.has_block = true;
      out.push_back(std::move(statement));
      return;
    }
    CodeStatement copy = simple(CodeStatement::Block, ids_[target]);
    copy.copy = true;
    out.push_back(std::move(copy));
    ++copied_blocks_;
    copied_instructions_ += sizes_[target];
    jump(next, follow, context, out, false);
    return;
  }
  int budget = allow_copy ? static_cast<int>(kCopyLimit) : 0;
  if (copy_without_goto(target, follow, context, budget)) {
    emit_copy(target, follow, context, budget, out);
    return;
  }
  push_simple(out, CodeStatement::Goto, ids_[target]);
  goto_targets_.push_back(target);
}

/// Whether `target` can be copied, with `budget` instructions to copy.
bool Structurer::copyable(int target, int budget) const {
  return target != exit_ && target != entry_ && alive_[target] &&
         !header_[target] && !switch_[target] && !floating_[target] &&
         static_cast<int>(std::max<std::size_t>(sizes_[target], 1)) <= budget &&
         (succ_[target].size() == 1 ||
          (succ_[target].size() == 2 && test_[target].kind == CodeTest::Leaf));
}

/// Whether a jump to `target` from a place whose next part is `follow` is
/// written without a goto, copying at most `budget` instructions.
bool Structurer::jumps_without_goto(int target, int follow,
                                    const Context &context, int budget) const {
  if (target == follow || target == exit_ || target == context.continues ||
      target == context.breaks || floating_[target])
    return true;
  return copy_without_goto(target, follow, context, budget);
}

/// Whether copying `target` there leaves no goto.
bool Structurer::copy_without_goto(int target, int follow,
                                   const Context &context, int budget) const {
  if (!copyable(target, budget))
    return false;
  int rest =
      budget - static_cast<int>(std::max<std::size_t>(sizes_[target], 1));
  for (int next : succ_[target])
    if (!jumps_without_goto(next, follow, context, rest))
      return false;
  return true;
}

/// Writes a copy of `target` and the jumps on from it.
void Structurer::emit_copy(int target, int follow, const Context &context,
                           int budget, CodeBlockList &out) {
  int rest =
      budget - static_cast<int>(std::max<std::size_t>(sizes_[target], 1));
  CodeStatement copy = simple(CodeStatement::Block, ids_[target]);
  copy.copy = true;
  out.push_back(std::move(copy));
  ++copied_blocks_;
  copied_instructions_ += sizes_[target];
  auto on = [&](int next, CodeBlockList &list) {
    if (copy_without_goto(next, follow, context, rest) && next != follow &&
        next != exit_ && next != context.continues && next != context.breaks &&
        !floating_[next])
      emit_copy(next, follow, context, rest, list);
    else
      jump(next, follow, context, list, false);
  };
  if (succ_[target].size() == 1) {
    on(succ_[target][0], out);
    return;
  }
  int first = succ_[target][0], second = succ_[target][1];
  CodeBlockList first_arm, second_arm;
  on(first, first_arm);
  on(second, second_arm);
  if (first_arm.empty() && second_arm.empty())
    return;
  if (first_arm.empty()) {
    std::swap(first, second);
    std::swap(first_arm, second_arm);
  }
  CodeStatement statement = simple(CodeStatement::If);
  statement.test = oriented_test(target, first);
  statement.then_body = std::move(first_arm);
  bool flatten = ends_in_jump(statement.then_body);
  if (!flatten)
    statement.else_body = std::move(second_arm);
  out.push_back(std::move(statement));
  if (flatten)
    for (CodeStatement &rest_statement : second_arm)
      out.push_back(std::move(rest_statement));
}

void Structurer::emit_arm(int target, bool inline_kid, int region, int follow,
                          const Context &context, int depth,
                          CodeBlockList &out) {
  if (!inline_kid) {
    jump(target, follow, context, out);
    return;
  }
  if (depth > kMaxDepth) {
    push_simple(out, CodeStatement::Goto, ids_[target]);
    goto_targets_.push_back(target);
    deferred_.push_back({target, Context()});
    return;
  }
  emit_list(target, follow, context, depth, region, false, out);
}

void Structurer::emit_list(int first, int follow, const Context &context,
                           int depth, int region, bool first_is_root,
                           CodeBlockList &out) {
  // (node, follow) still to write into `out`, last first.
  std::vector<std::pair<int, int>> pending{{first, follow}};
  bool root = first_is_root;
  while (!pending.empty()) {
    auto [node, node_follow] = pending.back();
    pending.pop_back();
    emit_node(node, root, region, node_follow, context, depth, out, pending);
    root = false;
  }
}

/// Orders the parts written after `node` so that each follows the part
/// that jumps to it most (a jump to the next part is no statement).
void Structurer::order_after(int node, std::vector<int> &after) const {
  std::size_t count = after.size();
  if (count < 2 || count > 64)
    return;
  // jumps[i][j]: edges into part j from part i (index count: the node's own
  // part).
  std::vector<std::vector<int>> jumps(count + 1, std::vector<int>(count, 0));
  for (std::size_t target = 0; target < count; ++target)
    for (int from : dag_pred_list_[after[target]]) {
      std::size_t owner = count;
      for (int current = from; current != kNone && current != node;
           current = idom_[current]) {
        auto found = std::find(after.begin(), after.end(), current);
        if (found != after.end()) {
          owner = static_cast<std::size_t>(found - after.begin());
          break;
        }
        if (rpo_[current] <= rpo_[node])
          break;
      }
      ++jumps[owner][target];
    }
  std::vector<int> ordered;
  std::vector<char> used(count, 0);
  std::size_t current = count;
  for (std::size_t step = 0; step < count; ++step) {
    std::size_t best = count;
    for (std::size_t index = 0; index < count; ++index)
      if (!used[index] &&
          (best == count || jumps[current][index] > jumps[current][best]))
        best = index;
    used[best] = 1;
    ordered.push_back(after[best]);
    current = best;
  }
  after = ordered;
}

void Structurer::emit_node(int node, bool as_root, int region, int follow,
                           const Context &context, int depth,
                           CodeBlockList &out,
                           std::vector<std::pair<int, int>> &pending) {
  bool is_loop = header_[node] && !as_root;
  if (is_loop && depth > kMaxDepth) {
    // Too deep: the loop and all it dominates go to the top level.
    push_simple(out, CodeStatement::Goto, ids_[node]);
    goto_targets_.push_back(node);
    deferred_.push_back({node, Context()});
    return;
  }
  const std::vector<int> &kids = as_root ? root_kids_[node] : kids_[node];
  auto is_kid = [&](int target) {
    return std::find(kids.begin(), kids.end(), target) != kids.end();
  };
  std::vector<std::pair<int, bool>> targets = level_targets(region, node);
  if (as_root && region != kNone) {
    // The region's own header: its back edges are the loop's.
    for (auto &entry : targets)
      if (entry.first == node)
        entry.second = false;
  }
  bool is_switch = !is_loop && (switch_[node] || targets.size() > 2);
  // Kids written inside the node's statement (arms), the rest after it.
  std::vector<int> inline_kids;
  if (is_loop) {
    int next = follow_[node];
    if (next != kNone && is_kid(next) && dag_preds_[next] == 1)
      inline_kids.push_back(next);
  } else if (is_switch) {
    for (auto &[target, dag] : targets)
      if (dag && is_kid(target))
        inline_kids.push_back(target);
  } else {
    for (auto &[target, dag] : targets)
      if (dag && is_kid(target) && dag_preds_[target] == 1)
        inline_kids.push_back(target);
  }
  std::vector<int> after;
  for (int kid : kids)
    if (std::find(inline_kids.begin(), inline_kids.end(), kid) ==
        inline_kids.end())
      after.push_back(kid);
  std::sort(after.begin(), after.end(),
            [&](int a, int b) { return rpo_[a] < rpo_[b]; });
  if (!is_switch)
    order_after(node, after);
  if (is_switch) {
    // The join: the kid most arms reach.
    int join = kNone;
    for (int kid : kids)
      if (dag_preds_[kid] >= 2 &&
          (join == kNone || dag_preds_[kid] > dag_preds_[join] ||
           (dag_preds_[kid] == dag_preds_[join] && rpo_[kid] > rpo_[join])))
        join = kid;
    if (join != kNone) {
      after.erase(std::remove(after.begin(), after.end(), join), after.end());
      inline_kids.erase(
          std::remove(inline_kids.begin(), inline_kids.end(), join),
          inline_kids.end());
      after.insert(after.begin(), join);
    }
  }
  int follow_here = after.empty() ? follow : after.front();
  for (std::size_t index = after.size(); index-- > 0;)
    pending.push_back(
        {after[index], index + 1 < after.size() ? after[index + 1] : follow});

  if (is_loop) {
    emit_loop(node, context, depth, out);
    int next = follow_[node];
    if (next == kNone)
      return;
    if (!inline_kids.empty()) {
      pending.push_back({next, follow_here});
      return;
    }
    jump(next, follow_here, context, out);
    return;
  }
  if (node != entry_)
    push_simple(out, CodeStatement::Block, ids_[node]);
  if (is_switch) {
    emit_switch(node, region, follow_here, inline_kids, context, depth, out);
    return;
  }
  if (targets.size() == 1) {
    int target = targets[0].first;
    if (!inline_kids.empty()) {
      pending.push_back({target, follow_here});
      return;
    }
    jump(target, follow_here, context, out);
    return;
  }
  if (targets.size() != 2)
    return;
  int first = succ_[node][0], second = succ_[node][1];
  // The targets at this level are the node's own successors.
  auto is_inline = [&](int target) {
    return std::find(inline_kids.begin(), inline_kids.end(), target) !=
           inline_kids.end();
  };
  CodeBlockList first_arm, second_arm;
  emit_arm(first, is_inline(first), region, follow_here, context, depth + 1,
           first_arm);
  emit_arm(second, is_inline(second), region, follow_here, context, depth + 1,
           second_arm);
  if (first_arm.empty() && second_arm.empty())
    return;
  // The arm that jumps away goes first, so the other follows unnested;
  // with neither, the earlier target.
  bool swap;
  if (first_arm.empty())
    swap = true;
  else if (second_arm.empty())
    swap = false;
  else if (ends_in_jump(second_arm) != ends_in_jump(first_arm))
    swap = ends_in_jump(second_arm);
  else
    swap = rpo_[second] < rpo_[first];
  if (swap) {
    std::swap(first, second);
    std::swap(first_arm, second_arm);
  }
  CodeStatement statement = simple(CodeStatement::If);
  statement.test = oriented_test(node, first);
  statement.then_body = std::move(first_arm);
  if (ends_in_jump(statement.then_body)) {
    out.push_back(std::move(statement));
    for (CodeStatement &rest : second_arm)
      out.push_back(std::move(rest));
    return;
  }
  statement.else_body = std::move(second_arm);
  out.push_back(std::move(statement));
}

void Structurer::emit_switch(int node, int region, int follow_here,
                             const std::vector<int> &kids,
                             const Context &context, int depth,
                             CodeBlockList &out) {
  CodeStatement statement = simple(CodeStatement::Switch, ids_[node]);
  // One arm per successor, with the table's values and default.
  std::vector<CodeSwitchArm> arms;
  CodeSwitchFacts table;
  bool known = facts_ && facts_->switch_facts(ids_[node], &table);
  if (known) {
    statement.index = table.index;
    statement.expression = table.index;
  }
  if (recovered_at_[node] != kNone) {
    const RecoveredSwitch &found = recovered_[recovered_at_[node]];
    statement.form = found.form;
    statement.expression = found.expression;
    statement.index = found.expression;
    statement.values_signed = found.values_signed;
    statement.value_width = found.width;
    for (int inner : found.dispatch)
      statement.dispatch.push_back(ids_[inner]);
    for (std::size_t arm = 0; arm < found.targets.size(); ++arm) {
      CodeSwitchArm entry;
      entry.to = ids_[found.targets[arm]];
      entry.values = found.values[arm];
      entry.is_default = found.has_default && arm + 1 == found.targets.size();
      arms.push_back(entry);
    }
    known = false;
  }
  for (int target : arms.empty() ? succ_[node] : std::vector<int>()) {
    CodeSwitchArm arm;
    arm.to = ids_[target];
    for (auto &[to, value] : table.values)
      if (to == arm.to)
        arm.values.push_back(value);
    std::sort(arm.values.begin(), arm.values.end());
    arm.is_default = known && table.has_default && table.default_to == arm.to;
    arms.push_back(arm);
  }
  if (recovered_at_[node] == kNone)
    std::stable_sort(arms.begin(), arms.end(),
                     [](const CodeSwitchArm &a, const CodeSwitchArm &b) {
                       if (a.values.empty() != b.values.empty())
                         return !a.values.empty();
                       if (a.values.empty())
                         return false;
                       return a.values.front() < b.values.front();
                     });
  Context inside = context;
  inside.breaks = follow_here;
  inside.continues = context.continues;
  for (const CodeSwitchArm &arm : arms) {
    auto found = std::lower_bound(ids_.begin(), ids_.end(), arm.to);
    int target = static_cast<int>(found - ids_.begin());
    CodeCase entry;
    entry.to = arm.to;
    entry.values = arm.values;
    bool is_inline = std::find(kids.begin(), kids.end(), target) != kids.end();
    emit_arm(target, is_inline, region, follow_here, inside, depth + 1,
             entry.body);
    if (arm.is_default && !statement.has_default) {
      statement.has_default = true;
      statement.default_case = std::move(entry);
    } else {
      statement.cases.push_back(std::move(entry));
    }
  }
  out.push_back(std::move(statement));
}

void Structurer::emit_loop(int header, const Context &, int depth,
                           CodeBlockList &out) {
  int follow = follow_[header];
  latch_[header] = kNone;
  // The form: a test at the top, a test at the bottom, or neither.
  std::vector<std::pair<int, bool>> own = level_targets(header, header);
  int inside = kNone;
  bool top_test = false;
  if (!forced_[header] && follow != kNone && succ_[header].size() == 2 &&
      sizes_[header] <= kTestLimit && header != entry_) {
    int a = succ_[header][0], b = succ_[header][1];
    if (a == follow && contains(header, b))
      inside = b;
    else if (b == follow && contains(header, a))
      inside = a;
    top_test =
        inside != kNone && (inside == header || direct_member(inside, header));
  }
  int latch = kNone;
  if (!top_test && !forced_[header] && follow != kNone) {
    // The one member jumping back, when it only tests.
    // Sources at the loop's level: a direct member, or a nested loop
    // (which can be no latch).
    int sources = 0;
    int stamp = next_stamp();
    for (int from : pred_[header]) {
      if (!contains(header, from) || pre_[from] == kNone)
        continue;
      int source = direct_member(from, header) || from == header ? from : kNone;
      if (source == kNone) {
        sources += 2;
        continue;
      }
      if (mark_[source] == stamp)
        continue;
      mark_[source] = stamp;
      ++sources;
      latch = source;
    }
    if (latch == header)
      latch = kNone;
    if (sources != 1 || latch == kNone || header_[latch] ||
        succ_[latch].size() != 2 || sizes_[latch] > kTestLimit ||
        !((succ_[latch][0] == header && succ_[latch][1] == follow) ||
          (succ_[latch][1] == header && succ_[latch][0] == follow)))
      latch = kNone;
  }
  Context body_context;
  body_context.breaks = follow;
  CodeStatement statement;
  if (top_test) {
    statement.kind = CodeStatement::While;
    statement.test = oriented_test(header, inside);
    first_leaf(statement.test).runs = true;
    place_in_test(statement.test, header);
    body_context.continues = header;
    compute_region(header, header);
    // The body: the kids of the header, the inside target first.
    std::vector<int> kids = root_kids_[header];
    std::sort(kids.begin(), kids.end(),
              [&](int a, int b) { return rpo_[a] < rpo_[b]; });
    auto position = std::find(kids.begin(), kids.end(), inside);
    if (position != kids.end())
      std::rotate(kids.begin(), position, position + 1);
    CodeBlockList &body = statement.body;
    if (inside != header && (kids.empty() || kids.front() != inside))
      jump(inside, kNone, body_context, body, false);
    for (std::size_t index = 0; index < kids.size(); ++index) {
      int next = index + 1 < kids.size() ? kids[index + 1] : header;
      emit_list(kids[index], next, body_context, depth + 1, header, false,
                body);
    }
  } else if (latch != kNone) {
    latch_[header] = latch;
    statement.kind = CodeStatement::DoWhile;
    statement.test = oriented_test(latch, header);
    set_runs(statement.test);
    place_in_test(statement.test, header);
    body_context.continues = latch;
    compute_region(header, header);
    emit_list(header, latch, body_context, depth + 1, header, true,
              statement.body);
  } else {
    statement.kind = CodeStatement::Loop;
    body_context.continues = header;
    compute_region(header, header);
    emit_list(header, header, body_context, depth + 1, header, true,
              statement.body);
  }
  out.push_back(std::move(statement));
}

bool Structurer::emit_attempt(CodeProgram &program) {
  std::size_t count = ids_.size();
  in_test_.assign(count, kNone);
  placed_return_.assign(count, 0);
  deferred_.clear();
  goto_targets_.clear();
  copied_blocks_ = 0;
  copied_instructions_ = 0;
  latch_.assign(count, kNone);
  program.clear();
  compute_region(kNone, entry_);
  Context none;
  emit_list(entry_, exit_, none, 0, kNone, true, program.statements);
  for (std::size_t index = 0; index < deferred_.size(); ++index) {
    if (!ends_in_jump(program.statements))
      push_simple(program.statements, CodeStatement::Return);
    int node = deferred_[index].first;
    int region = header_[node] ? loop_parent_[node] : loop_parent_[node];
    emit_list(node, kNone, none, 0, region, false, program.statements);
  }
  bool retry = false;
  for (int target : goto_targets_)
    if (in_test_[target] != kNone && !forced_[in_test_[target]]) {
      forced_[in_test_[target]] = 1;
      retry = true;
    }
  return !retry;
}

// ---------------------------------------------------------------------------
// The plain form, and the check that every block is placed once.

CodeProgram Structurer::plain_program() const {
  CodeProgram program;
  CodeBlockList &out = program.statements;
  auto go = [&](int target) {
    if (target == exit_)
      push_simple(out, CodeStatement::Return);
    else
      push_simple(out, CodeStatement::Goto, ids_[target]);
  };
  std::vector<int> order;
  for (std::size_t node = 0; node < ids_.size(); ++node)
    if (static_cast<int>(node) != exit_)
      order.push_back(static_cast<int>(node));
  for (int node : order) {
    const std::vector<int> &targets = raw_[node];
    if (node != entry_)
      push_simple(out, CodeStatement::Block, ids_[node]);
    if (targets.size() == 2 && node != entry_) {
      CodeStatement statement = simple(CodeStatement::If);
      statement.test.block = ids_[node];
      statement.test.to = ids_[targets[0]];
      CodeBlockList saved;
      saved.swap(out);
      go(targets[0]);
      statement.then_body.swap(out);
      out.swap(saved);
      out.push_back(std::move(statement));
      go(targets[1]);
    } else if (targets.size() >= 2) {
      CodeStatement statement = simple(CodeStatement::Switch, ids_[node]);
      for (int target : targets) {
        CodeCase entry;
        entry.to = ids_[target];
        CodeBlockList saved;
        saved.swap(out);
        go(target);
        entry.body.swap(out);
        out.swap(saved);
        statement.cases.push_back(std::move(entry));
      }
      out.push_back(std::move(statement));
    } else if (targets.size() == 1) {
      go(targets[0]);
    }
  }
  return program;
}

/// Calls `visit` on every statement and `leaf` on every test leaf of the
/// program, in text order, without recursion.
template <typename Statement, typename Leaf>
static void walk(const CodeProgram &program, Statement visit, Leaf leaf) {
  std::vector<const CodeStatement *> work;
  std::vector<const CodeTest *> tests;
  auto push_list = [&](const CodeBlockList &list) {
    for (auto position = list.rbegin(); position != list.rend(); ++position)
      work.push_back(&*position);
  };
  auto run_test = [&](const CodeTest &test) {
    tests.push_back(&test);
    while (!tests.empty()) {
      const CodeTest *current = tests.back();
      tests.pop_back();
      if (current->kind == CodeTest::Leaf)
        leaf(*current);
      for (auto position = current->tests.rbegin();
           position != current->tests.rend(); ++position)
        tests.push_back(&*position);
    }
  };
  // Statements are visited in order; a do-while's test is checked after
  // its body by a marker (null) pushed beneath it.
  std::vector<const CodeTest *> pending_tests;
  push_list(program.statements);
  while (!work.empty()) {
    const CodeStatement *statement = work.back();
    work.pop_back();
    if (statement == nullptr) {
      run_test(*pending_tests.back());
      pending_tests.pop_back();
      continue;
    }
    visit(*statement);
    switch (statement->kind) {
    case CodeStatement::If:
      run_test(statement->test);
      push_list(statement->else_body);
      push_list(statement->then_body);
      break;
    case CodeStatement::While:
      run_test(statement->test);
      push_list(statement->body);
      break;
    case CodeStatement::DoWhile:
      pending_tests.push_back(&statement->test);
      work.push_back(nullptr);
      push_list(statement->body);
      break;
    case CodeStatement::Loop:
      push_list(statement->body);
      break;
    case CodeStatement::Switch:
      if (statement->has_default)
        push_list(statement->default_case.body);
      for (auto position = statement->cases.rbegin();
           position != statement->cases.rend(); ++position)
        push_list(position->body);
      break;
    default:
      break;
    }
  }
}

/// Sets every leaf's text from the caller's conditions.
static void fill_texts(CodeProgram &program, const CodeFacts *facts) {
  if (facts == nullptr)
    return;
  std::vector<CodeStatement *> work;
  auto push_list = [&](CodeBlockList &list) {
    for (CodeStatement &statement : list)
      work.push_back(&statement);
  };
  std::vector<CodeTest *> tests;
  push_list(program.statements);
  while (!work.empty()) {
    CodeStatement *statement = work.back();
    work.pop_back();
    if (statement->kind == CodeStatement::If ||
        statement->kind == CodeStatement::While ||
        statement->kind == CodeStatement::DoWhile)
      tests.push_back(&statement->test);
    push_list(statement->then_body);
    push_list(statement->else_body);
    push_list(statement->body);
    for (CodeCase &entry : statement->cases)
      push_list(entry.body);
    push_list(statement->default_case.body);
  }
  while (!tests.empty()) {
    CodeTest *test = tests.back();
    tests.pop_back();
    if (test->kind == CodeTest::Leaf)
      test->text = facts->condition(test->block, test->to);
    for (CodeTest &inner : test->tests)
      tests.push_back(&inner);
  }
}

CodeProgram Structurer::run(CodeStructureFigures *figures) {
  build_nodes();
  fold_conditions();
  number();
  find_loops();
  std::size_t count = ids_.size();
  mark_.assign(count, 0);
  slot_.assign(count, 0);
  taken_.assign(count, kNone);
  number_loop_forest();
  find_floating();
  collect_exits();
  latch_.assign(count, kNone);
  choose_follows();
  keep_level_exits();
  members_.assign(count, {});
  for (std::size_t node = 0; node < count; ++node)
    if (loop_parent_[node] != kNone && pre_[node] != kNone)
      members_[loop_parent_[node]].push_back(static_cast<int>(node));
  forced_.assign(count, 0);
  rpo_.assign(count, kNone);
  idom_.assign(count, kNone);
  dag_preds_.assign(count, 0);
  dag_pred_list_.assign(count, {});
  kids_.assign(count, {});
  root_kids_.assign(count, {});
  local_.assign(count, kNone);
  on_stack_.assign(count, 0);
  CodeProgram program;
  bool done = false;
  for (int attempt = 0; attempt < 2 && !done; ++attempt)
    done = emit_attempt(program);
  if (!done) {
    for (std::size_t node = 0; node < count; ++node)
      forced_[node] = 1;
    emit_attempt(program);
  }
  copy_shared_tails(program, sizes_by_id(graph_, block_sizes_));
  drop_repeated_tails(program);
  fold_else_if_tests(program);
  CodeStructureFigures result = code_figures(graph_, program, block_sizes_);
  if (result.plain) {
    program = plain_program();
    result = code_figures(graph_, program, block_sizes_);
    result.plain = true;
  }
  fill_texts(program, facts_);
  if (figures)
    *figures = result;
  return program;
}

} // namespace

CodeProgram structure_code(const ir::ControlFlowGraph &graph,
                           const CodeFacts *facts,
                           const std::vector<std::size_t> *sizes,
                           CodeStructureFigures *figures) {
  Structurer structurer(graph, facts, sizes);
  return structurer.run(figures);
}

CodeStructureFigures code_figures(const ir::ControlFlowGraph &graph,
                                  const CodeProgram &program,
                                  const std::vector<std::size_t> *block_sizes) {
  CodeStructureFigures figures;
  uint32_t largest = 0;
  for (auto block = graph.blocks_begin(); block != graph.blocks_end(); ++block)
    largest = std::max(largest, block->id);
  std::vector<std::size_t> sizes(static_cast<std::size_t>(largest) + 1, 0);
  std::vector<int> placed(sizes.size(), 0);
  std::vector<char> named(sizes.size(), 0);
  for (auto block = graph.blocks_begin(); block != graph.blocks_end(); ++block)
    sizes[block->id] = block_size(*block, block_sizes);
  bool bad = false;
  auto place = [&](uint32_t block) {
    if (block >= placed.size())
      bad = true;
    else
      ++placed[block];
  };
  walk(
      program,
      [&](const CodeStatement &statement) {
        if (statement.kind == CodeStatement::Goto)
          ++figures.gotos;
        bool runs_block =
            statement.kind == CodeStatement::Block ||
            (statement.kind == CodeStatement::Return && statement.has_block);
        if (statement.kind == CodeStatement::Block && !statement.copy)
          place(statement.block);
        if (statement.kind == CodeStatement::Switch)
          for (uint32_t block : statement.dispatch)
            place(block);
        if (runs_block && statement.copy && statement.block < sizes.size()) {
          ++figures.copied_blocks;
          figures.copied_instructions += sizes[statement.block];
        }
      },
      [&](const CodeTest &leaf) {
        if (leaf.block >= named.size()) {
          bad = true;
          return;
        }
        if (named[leaf.block])
          ++figures.retests;
        named[leaf.block] = 1;
        if (leaf.runs)
          place(leaf.block);
      });
  // Every block the entry reaches, entry and exit aside, is placed once.
  std::vector<char> reached(sizes.size(), 0);
  std::vector<ir::ConstBlockHandle> stack{graph.entry_block()};
  reached[graph.entry_block()->id] = 1;
  while (!stack.empty()) {
    auto block = stack.back();
    stack.pop_back();
    for (auto successor : block->successors)
      if (!reached[successor->id]) {
        reached[successor->id] = 1;
        stack.push_back(successor);
      }
  }
  for (auto block = graph.blocks_begin(); block != graph.blocks_end();
       ++block) {
    uint32_t id = block->id;
    bool fixed = id == graph.entry_block()->id || id == graph.exit_block()->id;
    int expected = reached[id] && !fixed ? 1 : 0;
    if (placed[id] != expected)
      bad = true;
  }
  figures.plain = bad;
  return figures;
}

} // namespace analysis

} // namespace structure

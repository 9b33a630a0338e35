// Builds the code view from the region tree.
//
// Every node is written with the block control falls to after it (`fall`):
// the next member of a sequence, the header of the loop whose body it ends,
// or what follows the enclosing statement. Each block's branches are then
// written against that: a branch to `fall` needs nothing, a branch into a
// member that the enclosing if or switch offers becomes that arm, and every
// other branch a `return` (to exit), `break` (to what follows the innermost
// loop or switch), `continue` (to the header of the innermost loop) or
// `goto`. A loop is first a `loop` with breaks; a break right after its
// header or its last block makes it a `while` or a `do-while`.
//
// The walk over the region tree uses an explicit stack of tasks in the
// order a recursive walk would take, so deep trees cannot exhaust the stack.
// Nested statement lists are written before anything is appended to the
// list that holds them, which keeps the pointers to them valid.
#include "CodeBuilder.h"

#include "ElseIfChains.h"
#include "FlowOrder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>

namespace structure {

namespace analysis {

namespace {

constexpr uint32_t kEntryId = 0;
constexpr uint32_t kExitId = 1;
/// No block: nothing follows (control never falls off).
constexpr uint32_t kNoFall = UINT32_MAX;

/// An arm that an if or switch offers to the block that decides it: the
/// member entered at `to`.
struct Offer {
  uint32_t to;
  const RegionNode *node;
};

/// A loop or switch being written: where `break` and `continue` go.
struct Breakable {
  bool loop;
  uint32_t break_to;
  uint32_t continue_to;
  std::size_t continues = 0;
  /// A switch: the blocks its cases enter.
  std::vector<uint32_t> arms;
};

struct Task {
  enum Kind { Node, EndLoop, EndSwitch } kind;
  const RegionNode *node = nullptr;
  CodeBlockList *list = nullptr;
  uint32_t fall = kNoFall;
  std::vector<Offer> offers;
  /// EndLoop: the loop statement's position in `list`.
  std::size_t index = 0;
};

/// The members of `region` in flow order, its entry first.
std::vector<const RegionNode *>
members_in_flow_order(const RegionNode *region) {
  std::vector<const RegionNode *> all{region->entry};
  for (const RegionNode *child : region->children)
    if (child != region->entry)
      all.push_back(child);
  return in_flow_order(all);
}

CodeStatement simple(CodeStatement::Kind kind, uint32_t block = 0) {
  CodeStatement statement;
  statement.kind = kind;
  statement.block = block;
  return statement;
}

class Builder {
public:
  Builder(const StructuralAnalysis &analysis, const CodeFacts *facts)
      : analysis(analysis), facts(facts) {
    read_graph(analysis.graph());
  }

  CodeProgram build(CodeViewCounts *counts) {
    CodeProgram program;
    CodeBlockList &top = program.statements;
    if (analysis.root() != nullptr)
      write(analysis.root(), &top, kExitId);
    // Code no fall reaches: arms left unused, fragments, blocks no tree
    // holds. It comes after a return, each piece with nothing to fall to.
    const std::size_t own_end = top.size();
    bool more = true;
    while (more) {
      more = false;
      for (std::size_t i = 0; i < offered.size(); ++i)
        if (!used(offered[i])) {
          set_used(offered[i], true);
          write(offered[i], &top, kNoFall);
          more = true;
        }
    }
    for (const Fragment &fragment : analysis.cut_off_fragments())
      write(fragment.root, &top, kNoFall);
    for (uint32_t id = 0; id < reachable.size(); ++id)
      if (reachable[id] && !placed[id] && id != kEntryId && id != kExitId) {
        const RegionNode *leaf = analysis.leaf_of(blocks[id]);
        if (leaf != nullptr)
          write(leaf, &top, kNoFall);
      }
    if (top.size() > own_end && analysis.root() != nullptr)
      top.insert(top.begin() + static_cast<std::ptrdiff_t>(own_end),
                 simple(CodeStatement::Return));
    if (counts != nullptr) {
      counts->gotos = goto_count;
      counts->own_gotos = own_gotos;
      counts->case_gotos = case_gotos;
      counts->unstructured = analysis.unstructured_branches().size();
      counts->goto_bound =
          analysis.unstructured_branches().size() + cut_off_bound();
    }
    return program;
  }

private:
  const StructuralAnalysis &analysis;
  const CodeFacts *facts;
  /// Per block id: its handle, distinct successors (the taken target of a
  /// conditional jump second) and whether the entry reaches it.
  std::vector<ir::ConstBlockHandle> blocks;
  std::vector<std::vector<uint32_t>> successors;
  std::vector<bool> reachable;
  std::vector<bool> placed;
  std::vector<Breakable> breakables;
  std::vector<const RegionNode *> offered;
  /// Per node creation number: whether an offered arm has been written.
  std::vector<bool> used_by_number;
  bool used(const RegionNode *node) const {
    return node->number < used_by_number.size() && used_by_number[node->number];
  }
  void set_used(const RegionNode *node, bool value) {
    if (node->number >= used_by_number.size())
      used_by_number.resize(node->number + 1, false);
    used_by_number[node->number] = value;
  }
  std::vector<Task> tasks;
  std::size_t goto_count = 0;
  std::size_t own_gotos = 0;
  std::size_t case_gotos = 0;
  /// Per block id: the piece of code it was written in: 0 the routine's
  /// tree, then each piece placed after it.
  std::vector<std::size_t> piece;
  std::size_t current_piece = 0;
  std::size_t pieces = 0;

  /// The branches from each piece placed after the routine's tree into
  /// other code, and those given up inside such a piece.
  std::size_t cut_off_bound() const {
    std::size_t bound = 0;
    for (uint32_t id = 0; id < piece.size(); ++id)
      if (piece[id] != 0 && placed[id])
        for (uint32_t s : successors[id])
          if (s != kExitId && piece[s] != piece[id])
            ++bound;
    for (const BlockPair &branch : analysis.cut_off_branches()) {
      const uint32_t from = branch.first->id, to = branch.second->id;
      if (from < piece.size() && to < piece.size() && piece[from] != 0 &&
          piece[from] == piece[to])
        ++bound;
    }
    return bound;
  }

  void read_graph(const ir::ControlFlowGraph &graph) {
    uint32_t size = 0;
    for (const ir::BasicBlock &block : graph.block_list)
      size = std::max(size, block.id + 1);
    blocks.assign(size, graph.block_list.end());
    successors.assign(size, {});
    for (auto b = graph.block_list.begin(); b != graph.block_list.end(); ++b) {
      blocks[b->id] = b;
      // Fall-through targets first, so that the taken target comes second.
      std::vector<uint32_t> &list = successors[b->id];
      for (int pass = 0; pass < 2; ++pass)
        for (ir::EdgeHandle edge : b->out_edges) {
          const bool fall_through = edge->type == ir::Edge::FallThrough;
          if (fall_through != (pass == 0))
            continue;
          if (std::find(list.begin(), list.end(), edge->tail->id) == list.end())
            list.push_back(edge->tail->id);
        }
    }
    reachable.assign(size, false);
    placed.assign(size, false);
    piece.assign(size, 0);
    std::vector<uint32_t> work{kEntryId};
    reachable[kEntryId] = size > kEntryId;
    while (!work.empty()) {
      const uint32_t id = work.back();
      work.pop_back();
      for (uint32_t s : successors[id])
        if (!reachable[s]) {
          reachable[s] = true;
          work.push_back(s);
        }
    }
  }

  /// Writes `root` and everything under it at the end of `list`.
  void write(const RegionNode *root, CodeBlockList *list, uint32_t fall) {
    current_piece = pieces++;
    tasks.push_back({Task::Node, root, list, fall, {}, 0});
    while (!tasks.empty()) {
      Task task = std::move(tasks.back());
      tasks.pop_back();
      switch (task.kind) {
      case Task::Node:
        write_node(task);
        break;
      case Task::EndLoop:
        end_loop(task);
        break;
      case Task::EndSwitch:
        breakables.pop_back();
        break;
      }
    }
  }

  void push_node(const RegionNode *node, CodeBlockList *list, uint32_t fall,
                 std::vector<Offer> offers = {}) {
    tasks.push_back({Task::Node, node, list, fall, std::move(offers), 0});
  }

  /// The arms of `region` other than `entry`, offered to the entry.
  std::vector<Offer> offers_of(const std::vector<const RegionNode *> &members) {
    std::vector<Offer> offers;
    for (std::size_t i = 1; i < members.size(); ++i) {
      offers.push_back({first_block_id(members[i]), members[i]});
      offered.push_back(members[i]);
      set_used(members[i], false);
    }
    return offers;
  }

  void write_node(Task &task) {
    const RegionNode *node = task.node;
    if (!node->is_region) {
      write_block(node->block->id, task.list, task.fall, task.offers);
      return;
    }
    // Offers made to a region that does not end in a decision stay unused
    // and are placed on their own.
    const std::vector<const RegionNode *> members = members_in_flow_order(node);
    switch (node->region_type) {
    case IfThen:
    case IfThenElse:
    case Case:
      push_node(members[0], task.list, task.fall, offers_of(members));
      return;
    case SelfLoop:
    case NaturalLoop:
      write_loop(members, task.list, task.fall);
      return;
    default: {
      // A sequence: each member falls to the next; the last gets the offers.
      for (std::size_t i = members.size(); i-- > 0;) {
        const bool last = i + 1 == members.size();
        push_node(members[i], task.list,
                  last ? task.fall : first_block_id(members[i + 1]),
                  last ? task.offers : std::vector<Offer>());
      }
      return;
    }
    }
  }

  void write_loop(const std::vector<const RegionNode *> &members,
                  CodeBlockList *list, uint32_t fall) {
    const uint32_t header = first_block_id(members[0]);
    list->push_back(simple(CodeStatement::Loop));
    const std::size_t index = list->size() - 1;
    CodeBlockList *body = &list->back().body;
    breakables.push_back({true, fall, header, 0, {}});
    tasks.push_back({Task::EndLoop, nullptr, list, fall, {}, index});
    for (std::size_t i = members.size(); i-- > 0;) {
      const bool last = i + 1 == members.size();
      push_node(members[i], body,
                last ? header : first_block_id(members[i + 1]));
    }
  }

  /// The statement that takes control from the current place to `to`, or
  /// none when falling off reaches it.
  bool jump(uint32_t to, uint32_t fall, CodeStatement *statement) {
    if (to == fall)
      return false;
    if (to == kExitId) {
      *statement = simple(CodeStatement::Return);
      return true;
    }
    if (!breakables.empty() && breakables.back().break_to == to) {
      *statement = simple(CodeStatement::Break);
      return true;
    }
    for (auto b = breakables.rbegin(); b != breakables.rend(); ++b)
      if (b->loop) {
        if (b->continue_to == to) {
          ++b->continues;
          *statement = simple(CodeStatement::Continue);
          return true;
        }
        break;
      }
    *statement = simple(CodeStatement::Goto, to);
    ++goto_count;
    if (current_piece == 0)
      ++own_gotos;
    for (const Breakable &b : breakables)
      if (!b.loop &&
          std::find(b.arms.begin(), b.arms.end(), to) != b.arms.end()) {
        ++case_gotos;
        break;
      }
    return true;
  }

  /// Appends the jump to `to` to `list`, when one is needed.
  void append_jump(CodeBlockList &list, uint32_t to, uint32_t fall) {
    CodeStatement statement;
    if (jump(to, fall, &statement))
      list.push_back(std::move(statement));
  }

  CodeTest leaf(uint32_t block, uint32_t to, bool runs = false) const {
    CodeTest test;
    test.block = block;
    test.to = to;
    test.runs = runs;
    if (facts != nullptr)
      test.text = facts->condition(block, to);
    return test;
  }

  const RegionNode *take_offer(std::vector<Offer> &offers, uint32_t to) {
    for (Offer &offer : offers)
      if (offer.node != nullptr && offer.to == to && !used(offer.node)) {
        set_used(offer.node, true);
        const RegionNode *node = offer.node;
        offer.node = nullptr;
        return node;
      }
    return nullptr;
  }

  void write_block(uint32_t id, CodeBlockList *list, uint32_t fall,
                   std::vector<Offer> &offers) {
    if (id == kExitId) {
      if (fall != kExitId)
        list->push_back(simple(CodeStatement::Return));
      return;
    }
    if (id != kEntryId) {
      list->push_back(simple(CodeStatement::Block, id));
      placed[id] = true;
    }
    const std::vector<uint32_t> &next = successors[id];
    piece[id] = current_piece;
    CodeSwitchFacts table;
    const bool is_table = next.size() > 1 && facts != nullptr &&
                          id != kEntryId && facts->switch_facts(id, &table);
    if (next.empty()) {
      // A block without successors ends the routine as exit does.
      if (fall != kExitId)
        list->push_back(simple(CodeStatement::Return));
    } else if (next.size() == 1) {
      append_jump(*list, next[0], fall);
    } else if (next.size() == 2 && !is_table) {
      write_two_way(id, list, fall, offers);
    } else {
      write_switch(id, list, fall, offers, table);
    }
  }

  void write_two_way(uint32_t id, CodeBlockList *list, uint32_t fall,
                     std::vector<Offer> &offers) {
    const uint32_t not_taken = successors[id][0];
    const uint32_t taken = successors[id][1];
    const RegionNode *arm_not_taken = take_offer(offers, not_taken);
    const RegionNode *arm_taken = take_offer(offers, taken);
    CodeStatement decision = simple(CodeStatement::If);
    if (arm_not_taken != nullptr || arm_taken != nullptr) {
      // The arm entered without jumping reads first, as in the source.
      const uint32_t first = arm_not_taken != nullptr ? not_taken : taken;
      const uint32_t second = first == not_taken ? taken : not_taken;
      const RegionNode *first_arm =
          arm_not_taken != nullptr ? arm_not_taken : arm_taken;
      const RegionNode *second_arm =
          arm_not_taken != nullptr ? arm_taken : nullptr;
      decision.test = leaf(id, first);
      if (second_arm == nullptr)
        append_jump(decision.else_body, second, fall);
      list->push_back(std::move(decision));
      CodeStatement &placed_if = list->back();
      if (second_arm != nullptr)
        push_node(second_arm, &placed_if.else_body, fall);
      push_node(first_arm, &placed_if.then_body, fall);
      return;
    }
    CodeStatement to_taken, to_not_taken;
    const bool jumps_taken = jump(taken, fall, &to_taken);
    const bool jumps_not_taken = jump(not_taken, fall, &to_not_taken);
    if (jumps_taken) {
      decision.test = leaf(id, taken);
      decision.then_body.push_back(std::move(to_taken));
      list->push_back(std::move(decision));
      if (jumps_not_taken)
        list->push_back(std::move(to_not_taken));
    } else if (jumps_not_taken) {
      decision.test = leaf(id, not_taken);
      decision.then_body.push_back(std::move(to_not_taken));
      list->push_back(std::move(decision));
    }
  }

  void write_switch(uint32_t id, CodeBlockList *list, uint32_t fall,
                    std::vector<Offer> &offers, const CodeSwitchFacts &table) {
    CodeStatement statement = simple(CodeStatement::Switch, id);
    statement.index = table.index;
    std::map<uint32_t, std::vector<int64_t>> values;
    for (const auto &value : table.values)
      values[value.first].push_back(value.second);
    breakables.push_back({false, fall, kNoFall, 0, successors[id]});
    std::vector<std::pair<CodeCase *, const RegionNode *>> arms;
    std::vector<CodeCase> cases;
    std::vector<const RegionNode *> case_arms;
    CodeCase fallback;
    const RegionNode *fallback_arm = nullptr;
    for (uint32_t to : successors[id]) {
      CodeCase arm;
      arm.to = to;
      auto found = values.find(to);
      if (found != values.end()) {
        arm.values = found->second;
        std::sort(arm.values.begin(), arm.values.end());
        arm.values.erase(std::unique(arm.values.begin(), arm.values.end()),
                         arm.values.end());
      }
      const RegionNode *node = take_offer(offers, to);
      if (node == nullptr)
        append_jump(arm.body, to, fall);
      if (table.has_default && to == table.default_to &&
          !statement.has_default) {
        statement.has_default = true;
        arm.values.clear();
        fallback = std::move(arm);
        fallback_arm = node;
      } else {
        cases.push_back(std::move(arm));
        case_arms.push_back(node);
      }
    }
    // Cases by their smallest value; those without values after, by block.
    std::vector<std::size_t> order(cases.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&cases](std::size_t a, std::size_t b) {
                       const CodeCase &x = cases[a], &y = cases[b];
                       if (x.values.empty() != y.values.empty())
                         return y.values.empty();
                       if (!x.values.empty())
                         return x.values.front() < y.values.front();
                       return x.to < y.to;
                     });
    std::vector<const RegionNode *> ordered_arms;
    for (std::size_t i : order) {
      statement.cases.push_back(std::move(cases[i]));
      ordered_arms.push_back(case_arms[i]);
    }
    statement.default_case = std::move(fallback);
    list->push_back(std::move(statement));
    CodeStatement &placed_switch = list->back();
    tasks.push_back({Task::EndSwitch, nullptr, nullptr, kNoFall, {}, 0});
    if (fallback_arm != nullptr)
      push_node(fallback_arm, &placed_switch.default_case.body, fall);
    for (std::size_t i = ordered_arms.size(); i-- > 0;)
      if (ordered_arms[i] != nullptr)
        push_node(ordered_arms[i], &placed_switch.cases[i].body, fall);
  }

  static bool is_break_if(const CodeStatement &statement, uint32_t block,
                          uint32_t *exit_to) {
    if (statement.kind != CodeStatement::If ||
        statement.test.kind != CodeTest::Leaf || statement.test.runs ||
        statement.test.block != block || !statement.else_body.empty() ||
        statement.then_body.size() != 1 ||
        statement.then_body[0].kind != CodeStatement::Break)
      return false;
    *exit_to = statement.test.to;
    return true;
  }

  static bool is_block(const CodeStatement &statement, uint32_t block) {
    return statement.kind == CodeStatement::Block && !statement.copy &&
           statement.block == block;
  }

  /// The successor of two-way `block` other than `to`.
  uint32_t other_successor(uint32_t block, uint32_t to) const {
    const std::vector<uint32_t> &next = successors[block];
    return next[0] == to ? next[1] : next[0];
  }

  bool two_way(uint32_t block) const {
    return block < successors.size() && successors[block].size() == 2;
  }

  /// Gives the finished `loop` its form: `while` when it leaves right
  /// after its header, `do-while` when it leaves right after its last
  /// block (and nothing continues it), `loop` otherwise. A loop of one
  /// block is a `do-while`.
  void end_loop(Task &task) {
    const Breakable breakable = breakables.back();
    breakables.pop_back();
    CodeStatement &loop = (*task.list)[task.index];
    CodeBlockList &body = loop.body;
    const uint32_t header = breakable.continue_to;
    uint32_t exit_to = 0;

    const std::size_t n = body.size();
    bool bottom = false;
    uint32_t latch = 0;
    if (n >= 2 && breakable.continues == 0 &&
        body[n - 2].kind == CodeStatement::Block && !body[n - 2].copy) {
      latch = body[n - 2].block;
      bottom = two_way(latch) && is_break_if(body[n - 1], latch, &exit_to);
    }
    bool top = n >= 2 && is_block(body[0], header) && two_way(header) &&
               is_break_if(body[1], header, &exit_to);
    if (top && bottom && n == 2)
      top = false;
    if (top) {
      is_break_if(body[1], header, &exit_to);
      loop.kind = CodeStatement::While;
      loop.test = leaf(header, other_successor(header, exit_to), true);
      body.erase(body.begin(), body.begin() + 2);
    } else if (bottom) {
      is_break_if(body[n - 1], latch, &exit_to);
      loop.kind = CodeStatement::DoWhile;
      loop.test = leaf(latch, other_successor(latch, exit_to));
      body.pop_back();
    }
  }
};

} // namespace

CodeProgram build_code_view(const StructuralAnalysis &analysis,
                            const CodeFacts *facts, CodeViewCounts *counts) {
  CodeProgram program = Builder(analysis, facts).build(counts);
  fold_else_if_tests(program);
  return program;
}

} // namespace analysis

} // namespace structure

// Recovers switches lowered into decision trees, comparison chains and
// tables behind their checks (see SwitchTrees.h). Value sets are closed
// intervals of the compared width's unsigned values.
#include "SwitchTrees.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace structure {
namespace analysis {
namespace {

using Interval = std::pair<uint64_t, uint64_t>;
using ValueSet = std::vector<Interval>; // ascending, disjoint, not adjacent

/// An arm listing more values than this is no case but the default.
constexpr uint64_t kMaxCaseValues = 1024;
/// Nodes of one tree, at most.
constexpr std::size_t kMaxTreeNodes = 4096;
/// The tree blocks a routine's search may visit, over all its roots: this
/// many per block of the routine, and at least `kMinSearchBudget`. A long
/// run of tests of one value that never reads as a switch would otherwise
/// be walked again from each of its tests.
constexpr std::size_t kSearchBudgetPerBlock = 32;
constexpr std::size_t kMinSearchBudget = 65536;

ValueSet normalized(ValueSet set) {
  std::sort(set.begin(), set.end());
  ValueSet out;
  for (const Interval &i : set) {
    if (!out.empty() &&
        (i.first <= out.back().second || (out.back().second != ~uint64_t(0) &&
                                          i.first == out.back().second + 1)))
      out.back().second = std::max(out.back().second, i.second);
    else
      out.push_back(i);
  }
  return out;
}

ValueSet intersected(const ValueSet &a, const ValueSet &b) {
  ValueSet out;
  for (const Interval &x : a)
    for (const Interval &y : b) {
      const uint64_t lo = std::max(x.first, y.first);
      const uint64_t hi = std::min(x.second, y.second);
      if (lo <= hi)
        out.push_back({lo, hi});
    }
  return normalized(out);
}

ValueSet complement(const ValueSet &a, uint64_t mask) {
  ValueSet out;
  uint64_t next = 0;
  bool open = true;
  for (const Interval &i : a) {
    if (i.first > next)
      out.push_back({next, i.first - 1});
    if (i.second >= mask) {
      open = false;
      break;
    }
    next = i.second + 1;
  }
  if (open && next <= mask)
    out.push_back({next, mask});
  return out;
}

uint64_t size_of(const ValueSet &set) {
  uint64_t total = 0;
  for (const Interval &i : set) {
    const uint64_t n = i.second - i.first;
    if (n >= kMaxCaseValues || total + n + 1 > kMaxCaseValues)
      return kMaxCaseValues + 1;
    total += n + 1;
  }
  return total;
}

/// The set moved by `k` (modulo the width), wrapping intervals split.
ValueSet shifted(const ValueSet &set, uint64_t k, uint64_t mask) {
  ValueSet out;
  for (const Interval &i : set) {
    const uint64_t lo = (i.first + k) & mask;
    const uint64_t hi = (i.second + k) & mask;
    if (lo <= hi) {
      out.push_back({lo, hi});
    } else {
      out.push_back({0, hi});
      out.push_back({lo, mask});
    }
  }
  return normalized(out);
}

/// The unsigned values whose signed reading lies in [lo, hi].
ValueSet signed_range(int64_t lo, int64_t hi, uint64_t mask) {
  if (lo > hi)
    return {};
  const uint64_t ulo = static_cast<uint64_t>(lo) & mask;
  const uint64_t uhi = static_cast<uint64_t>(hi) & mask;
  if (lo < 0 && hi >= 0)
    return normalized({{0, uhi}, {ulo, mask}});
  return {{ulo, uhi}};
}

int64_t signed_value(uint64_t v, uint64_t mask) {
  const uint64_t sign = (mask >> 1) + 1;
  return static_cast<int64_t>((v & sign) != 0 ? v | ~mask : v);
}

/// The compared values for which `relation` to `c` holds.
ValueSet holding(CodeValueTest::Relation relation, uint64_t c, uint64_t mask) {
  const int64_t half_max = static_cast<int64_t>(mask >> 1);
  const int64_t half_min = -half_max - 1;
  const int64_t cs = signed_value(c, mask);
  switch (relation) {
  case CodeValueTest::Equal:
    return {{c, c}};
  case CodeValueTest::NotEqual:
    return complement({{c, c}}, mask);
  case CodeValueTest::Below:
    return c == 0 ? ValueSet() : ValueSet{{0, c - 1}};
  case CodeValueTest::BelowEqual:
    return {{0, c}};
  case CodeValueTest::Above:
    return c >= mask ? ValueSet() : ValueSet{{c + 1, mask}};
  case CodeValueTest::AboveEqual:
    return {{c, mask}};
  case CodeValueTest::Less:
    return cs == half_min ? ValueSet() : signed_range(half_min, cs - 1, mask);
  case CodeValueTest::LessEqual:
    return signed_range(half_min, cs, mask);
  case CodeValueTest::Greater:
    return cs == half_max ? ValueSet() : signed_range(cs + 1, half_max, mask);
  case CodeValueTest::GreaterEqual:
    return signed_range(cs, half_max, mask);
  }
  return {};
}

bool is_signed(CodeValueTest::Relation r) {
  return r == CodeValueTest::Less || r == CodeValueTest::LessEqual ||
         r == CodeValueTest::Greater || r == CodeValueTest::GreaterEqual;
}

bool is_unsigned_order(CodeValueTest::Relation r) {
  return r == CodeValueTest::Below || r == CodeValueTest::BelowEqual ||
         r == CodeValueTest::Above || r == CodeValueTest::AboveEqual;
}

/// Where the value stands in each place: the place holds the value plus
/// the offset.
using Places = std::map<std::string, int64_t>;

/// The places after a block entered with `entry`: those it writes hold
/// the value when what they received derives from it (from a value the
/// block computed itself only when `own_locals`: the root's).
Places after_block(const Places &entry, const CodeValueTest &test,
                   bool own_locals) {
  Places out = entry;
  for (const CodeValueTest::Written &w : test.written) {
    out.erase(w.place);
    if (w.local && !own_locals)
      continue;
    auto found = entry.find(w.name);
    if (found != entry.end())
      out[w.place] = found->second + w.add;
  }
  return out;
}

std::string offset_text(int64_t k) {
  const uint64_t magnitude =
      k < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(k)
            : static_cast<uint64_t>(k);
  char buffer[32];
  if (magnitude < 256)
    std::snprintf(buffer, sizeof buffer, "%llu",
                  static_cast<unsigned long long>(magnitude));
  else
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(magnitude));
  return std::string(buffer);
}

class TreeWalk {
public:
  TreeWalk(const SwitchTreeGraph &graph, const CodeFacts &facts,
           std::vector<char> &claimed)
      : graph(graph), facts(facts), claimed(claimed) {
    tests.resize(graph.ids.size());
    known.assign(graph.ids.size(), 0);
    in_tree.assign(graph.ids.size(), 0);
    budget =
        std::max(kMinSearchBudget, kSearchBudgetPerBlock * graph.ids.size());
  }

  bool grow(int root, RecoveredSwitch *out);

private:
  bool lowered_switch(int root, const std::vector<int> &dispatch,
                      const std::map<int, ValueSet> &arms, int default_target,
                      bool only_equality);

private:
  const SwitchTreeGraph &graph;
  const CodeFacts &facts;
  std::vector<char> &claimed;
  std::vector<CodeValueTest> tests;
  std::vector<char> known; // 0 not asked, 1 a test, 2 none
  /// The blocks of the tree being grown: `in_tree[b] == tree` (a new
  /// number per tree, so the marks need no clearing).
  std::vector<std::size_t> in_tree;
  std::size_t tree = 0;
  /// Tree blocks still to visit in this routine; none left, no more trees.
  std::size_t budget;

  const CodeValueTest *test_of(int node) {
    if (known[node] == 0) {
      known[node] = facts.value_test(graph.ids[node], &tests[node]) ? 1 : 2;
      if (known[node] == 1 && !tests[node].passes_through &&
          (tests[node].width == 0 || tests[node].width > 8))
        known[node] = 2;
    }
    return known[node] == 1 ? &tests[node] : nullptr;
  }

  /// Whether `node`, one successor of a tree's block, joins the tree: a
  /// test of the value (`after` the block, or for flags of the block
  /// itself `before` it) at `width`, a jump on, or a table.
  bool joins(int node, int root, const Places &after, const Places &before,
             unsigned width) {
    if (node == graph.exit || node == graph.entry || node == root ||
        claimed[node] || graph.predecessors[node].size() != 1)
      return false;
    if (graph.tables[node])
      return true;
    const CodeValueTest *test = test_of(node);
    if (test != nullptr && test->passes_through)
      return graph.successors[node].size() == 1 &&
             graph.successors[node].front() != graph.exit;
    if (test == nullptr || !test->only_test || test->local ||
        test->width != width)
      return false;
    const Places &reads = test->flags_from_predecessor ? before : after;
    return reads.count(test->name) != 0;
  }

  struct Item {
    int node;
    ValueSet values;
    Places entry;  // at the node's entry
    Places before; // at the parent's entry (flags from the parent)
    int parent;
    /// The offset of the parent's compared value from the value.
    uint64_t check_offset;
  };
};

/// Whether a tree of comparisons without a table reads as a lowered
/// `switch` rather than the source's `if`s: at least `kMinTreeArms` cases
/// beside the default and `kMinTreeRuns` runs of consecutive values over
/// them (a range such as `'a' ... 'z'` is one run); and a chain of equality
/// tests (what an `if`-`else` chain compiles to as well) has its tests one
/// after another in the code, before the arms, as compilers lay out a
/// switch's comparisons, where an `if` chain has each arm after its test.
bool TreeWalk::lowered_switch(int root, const std::vector<int> &dispatch,
                              const std::map<int, ValueSet> &arms,
                              int default_target, bool only_equality) {
  std::size_t cases = 0;
  std::size_t runs = 0;
  for (const auto &[target, set] : arms) {
    if (target == default_target)
      continue;
    runs += set.size();
    // An arm that only goes on testing is the rest of a compound
    // condition (`c == ' ' || c == 0xc2 && d == 0x85`), not a case body.
    const CodeValueTest *test = target == graph.exit || graph.tables[target]
                                    ? nullptr
                                    : test_of(target);
    if (test == nullptr || test->passes_through || !test->only_test)
      ++cases;
  }
  if (cases < kMinTreeArms || runs < kMinTreeRuns)
    return false;
  if (!only_equality)
    return true;
  std::vector<uint32_t> tests{graph.ids[root]};
  for (int node : dispatch)
    tests.push_back(graph.ids[node]);
  std::sort(tests.begin(), tests.end());
  for (std::size_t i = 1; i < tests.size(); ++i)
    if (tests[i] != tests[i - 1] + 1)
      return false;
  return true;
}

bool TreeWalk::grow(int root, RecoveredSwitch *out) {
  const CodeValueTest *first = test_of(root);
  if (first == nullptr || first->passes_through ||
      first->flags_from_predecessor || graph.tables[root] ||
      graph.successors[root].size() != 2)
    return false;
  const unsigned width = first->width;
  const uint64_t mask =
      width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
  std::map<int, ValueSet> arms;
  std::vector<int> dispatch;
  std::size_t comparisons = 0, table_count = 0;
  bool any_signed = false, any_unsigned = false, only_equality = true;
  bool failed = false;
  ++tree;
  in_tree[root] = tree;
  Places root_entry;
  root_entry[first->name] = 0;
  std::vector<Item> work{{root, {{0, mask}}, root_entry, Places(), -1, 0}};
  auto leaf = [&](int target, const ValueSet &values) {
    ValueSet &arm = arms[target];
    arm.insert(arm.end(), values.begin(), values.end());
    arm = normalized(arm);
  };
  while (!work.empty() && !failed) {
    if (budget == 0)
      return false;
    --budget;
    Item item = std::move(work.back());
    work.pop_back();
    const int node = item.node;
    if (graph.tables[node]) {
      // Position p holds the compared value of the check before it.
      CodeSwitchFacts table;
      if (!facts.switch_facts(graph.ids[node], &table) ||
          table.positions.empty()) {
        failed = true;
        break;
      }
      const uint64_t add = item.check_offset;
      const ValueSet positions = shifted(item.values, add, mask);
      if (!positions.empty() &&
          positions.back().second >= table.positions.size()) {
        failed = true;
        break;
      }
      std::map<uint32_t, ValueSet> by_target;
      for (const Interval &i : positions)
        for (uint64_t p = i.first;; ++p) {
          by_target[table.positions[p]].push_back(
              {(p - add) & mask, (p - add) & mask});
          if (p == i.second)
            break;
        }
      for (auto &[id, values] : by_target) {
        auto found = std::lower_bound(graph.ids.begin(), graph.ids.end(), id);
        if (found == graph.ids.end() || *found != id) {
          failed = true;
          break;
        }
        leaf(static_cast<int>(found - graph.ids.begin()), normalized(values));
      }
      // A target no value reaches is still a successor of the table.
      for (int next : graph.successors[node])
        arms[next];
      ++table_count;
      continue;
    }
    const CodeValueTest *test = test_of(node);
    if (test->passes_through) {
      const int next = graph.successors[node].front();
      if (joins(next, root, item.entry, item.before, width) &&
          in_tree[next] != tree && dispatch.size() < kMaxTreeNodes) {
        in_tree[next] = tree;
        dispatch.push_back(next);
        work.push_back({next, item.values, item.entry, item.before, node, 0});
      } else {
        leaf(next, item.values);
      }
      continue;
    }
    if (graph.successors[node].size() != 2 || test->width != width) {
      failed = true;
      break;
    }
    const Places &reads =
        test->flags_from_predecessor ? item.before : item.entry;
    auto where = reads.find(test->name);
    if (where == reads.end()) {
      failed = true;
      break;
    }
    ++comparisons;
    any_signed |= is_signed(test->relation);
    any_unsigned |= is_unsigned_order(test->relation);
    only_equality &= test->relation == CodeValueTest::Equal ||
                     test->relation == CodeValueTest::NotEqual;
    // compared = value + offset, so the value is compared - offset.
    const uint64_t offset = static_cast<uint64_t>(where->second + test->add);
    const ValueSet taken =
        shifted(holding(test->relation, test->constant, mask),
                static_cast<uint64_t>(0) - offset, mask);
    const Places after = after_block(item.entry, *test, node == root);
    for (int next : graph.successors[node]) {
      const bool is_taken = graph.ids[next] == test->to;
      const ValueSet values =
          is_taken ? intersected(item.values, taken)
                   : intersected(item.values, complement(taken, mask));
      const bool bound_check =
          graph.tables[next] && is_unsigned_order(test->relation);
      if (joins(next, root, after, item.entry, width) &&
          in_tree[next] != tree && (!graph.tables[next] || bound_check) &&
          dispatch.size() < kMaxTreeNodes) {
        in_tree[next] = tree;
        dispatch.push_back(next);
        work.push_back({next, values, after, item.entry, node, offset});
      } else {
        // An edge no value takes (a check the tests before it made
        // redundant) still leads to its arm.
        leaf(next, values);
      }
    }
  }
  if (failed || dispatch.empty())
    return false;
  // Every edge leaving the tree leads to an arm that some value takes.
  for (const auto &[target, values] : arms)
    if (values.empty())
      return false;
  // The default: the arm beyond listing, or for a narrow value the arm of
  // strictly most values.
  int default_target = -1;
  std::size_t cases = 0;
  for (const auto &[target, values] : arms) {
    if (size_of(values) > kMaxCaseValues) {
      if (default_target != -1)
        return false;
      default_target = target;
    } else {
      ++cases;
    }
  }
  if (default_target == -1) {
    uint64_t most = 0;
    bool tie = false;
    for (const auto &[target, values] : arms) {
      const uint64_t n = size_of(values);
      if (n > most) {
        most = n;
        default_target = target;
        tie = false;
      } else if (n == most) {
        tie = true;
      }
    }
    if (tie || default_target == -1)
      return false;
    --cases;
  }
  if (table_count == 0 &&
      !lowered_switch(root, dispatch, arms, default_target, only_equality))
    return false;
  if (cases == 0)
    return false;
  // Values read as the comparisons read them.
  bool read_signed = any_signed || !any_unsigned;
  auto as_read = [&](uint64_t v, bool with_sign) {
    return with_sign ? signed_value(v, mask) : static_cast<int64_t>(v);
  };
  if (!read_signed) {
    // A range check of a biased index, as compilers make of a signed
    // switch with small negative cases: every value near zero read signed.
    bool near_zero = true, some_negative = false;
    for (const auto &[target, values] : arms) {
      if (target == default_target)
        continue;
      for (const Interval &i : values)
        for (uint64_t v : {i.first, i.second}) {
          const int64_t s = signed_value(v, mask);
          near_zero &= s > -0x10000 && s < 0x10000;
          some_negative |= s < 0;
        }
    }
    read_signed = near_zero && some_negative;
  }
  struct Arm {
    int target;
    std::vector<int64_t> values;
  };
  std::vector<Arm> listed;
  for (const auto &[target, values] : arms) {
    if (target == default_target)
      continue;
    Arm arm{target, {}};
    for (const Interval &i : values)
      for (uint64_t v = i.first;; ++v) {
        arm.values.push_back(as_read(v, read_signed));
        if (v == i.second)
          break;
      }
    auto less = [&](int64_t a, int64_t b) {
      return read_signed ? a < b
                         : static_cast<uint64_t>(a) < static_cast<uint64_t>(b);
    };
    std::sort(arm.values.begin(), arm.values.end(), less);
    listed.push_back(std::move(arm));
  }
  std::sort(listed.begin(), listed.end(), [&](const Arm &a, const Arm &b) {
    const int64_t x = a.values.front(), y = b.values.front();
    if (x != y)
      return read_signed ? x < y
                         : static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
    return a.target < b.target;
  });
  out->root = root;
  std::sort(dispatch.begin(), dispatch.end());
  out->dispatch = dispatch;
  for (Arm &arm : listed) {
    out->targets.push_back(arm.target);
    out->values.push_back(std::move(arm.values));
  }
  out->has_default = default_target != -1;
  if (out->has_default) {
    out->targets.push_back(default_target);
    out->values.push_back({});
  }
  out->form = table_count == 1 && comparisons == 1 ? CodeStatement::Table
              : table_count > 0                    ? CodeStatement::Clustered
              : only_equality                      ? CodeStatement::Chain
                                                   : CodeStatement::Tree;
  out->values_signed = read_signed;
  out->width = width;
  // The expression: where the root leaves the value, a register holding
  // it unchanged first, then the value's own place when the root keeps it,
  // then the nearest copy.
  const Places after = after_block(root_entry, *first, true);
  std::string best;
  int best_rank = 0;
  int64_t best_offset = 0;
  auto consider = [&](const std::string &place, int64_t k) {
    const bool reg = place.size() > 1 && place[0] == 'r';
    const bool own = place == first->name;
    int rank = k == 0 && own ? 6 : k == 0 && reg ? 5 : k == 0 ? 4 : reg ? 3 : 2;
    if (rank > best_rank) {
      best_rank = rank;
      best = place;
      best_offset = k;
    }
  };
  for (const auto &[place, k] : after)
    if (place.empty() || place[0] != '@')
      consider(place, k);
  if (best_rank > 0 && first->place_text != nullptr) {
    const std::string text = first->place_text(best, width);
    if (!text.empty()) {
      out->expression = text;
      if (best_offset != 0)
        out->expression +=
            (best_offset < 0 ? " + " : " - ") + offset_text(best_offset);
    }
  }
  for (int node : out->dispatch)
    claimed[node] = 1;
  claimed[root] = 1;
  return true;
}

} // namespace

std::vector<RecoveredSwitch> recover_switches(const SwitchTreeGraph &graph,
                                              const CodeFacts &facts) {
  std::vector<RecoveredSwitch> found;
  const std::size_t count = graph.ids.size();
  std::vector<char> claimed(count, 0);
  // Roots in depth-first preorder from the entry, so a tree is grown from
  // its top test before any test inside it. A node that a back edge enters
  // heads a loop, whose test it stays.
  std::vector<int> order;
  std::vector<int> pre(count, -1), last(count, -1);
  std::vector<std::pair<int, std::size_t>> stack{{graph.entry, 0}};
  pre[graph.entry] = 0;
  order.push_back(graph.entry);
  while (!stack.empty()) {
    auto &[node, next] = stack.back();
    if (next < graph.successors[node].size()) {
      const int to = graph.successors[node][next++];
      if (pre[to] == -1) {
        pre[to] = static_cast<int>(order.size());
        order.push_back(to);
        stack.push_back({to, 0});
      }
      continue;
    }
    last[node] = static_cast<int>(order.size()) - 1;
    stack.pop_back();
  }
  auto heads_loop = [&](int node) {
    for (int from : graph.predecessors[node])
      if (pre[from] != -1 && pre[node] <= pre[from] && pre[from] <= last[node])
        return true;
    return false;
  };
  TreeWalk walk(graph, facts, claimed);
  for (int node : order) {
    if (node == graph.entry || node == graph.exit || claimed[node] ||
        heads_loop(node))
      continue;
    RecoveredSwitch recovered;
    if (walk.grow(node, &recovered))
      found.push_back(std::move(recovered));
  }
  std::sort(found.begin(), found.end(),
            [](const RecoveredSwitch &a, const RecoveredSwitch &b) {
              return a.root < b.root;
            });
  return found;
}

} // namespace analysis
} // namespace structure

// Writes a code view as text from an explicit stack of tasks, in the order a
// recursive walk would take, so no depth of nesting exhausts the stack. The
// text goes out in blocks as it is made, and the indentation stops growing
// at `kCodeIndentLimit` levels, so the text stays linear in the program's
// size at any depth.
#include "CodeReport.h"

#include "PrintableText.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace structure {

using analysis::CodeBlockList;
using analysis::CodeStatement;
using analysis::CodeTest;

namespace {

/// A case value as the switch reads it: decimal below 0x100 in magnitude;
/// from there on hexadecimal where its hexadecimal digits hold more round
/// digits (0 and f) than its decimal digits hold zeros (`0xc00a`, `0x1000`,
/// `0xffff`, but `1000`, `70000`).
std::string case_value_text(int64_t value, bool is_signed) {
  const bool negative = is_signed && value < 0;
  const uint64_t magnitude = negative
                                 ? uint64_t(0) - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  const std::string decimal = std::to_string(magnitude);
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx",
                static_cast<unsigned long long>(magnitude));
  const std::string hex = buffer;
  std::string text = decimal;
  if (magnitude >= 0x100 &&
      std::count_if(hex.begin(), hex.end(), [](char c) {
        return c == '0' || c == 'f';
      }) > std::count(decimal.begin(), decimal.end(), '0'))
    text = "0x" + hex;
  return negative ? "-" + text : text;
}

/// The case lines of one arm: each value, a run of three or more
/// consecutive values as one range (`case 3 ... 7:`).
std::vector<std::string> case_labels(const analysis::CodeCase &arm,
                                     bool is_signed) {
  std::vector<std::string> labels;
  const std::vector<int64_t> &values = arm.values;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j + 1 < values.size() && static_cast<uint64_t>(values[j + 1]) ==
                                        static_cast<uint64_t>(values[j]) + 1)
      ++j;
    if (j >= i + 2) {
      labels.push_back("case " + case_value_text(values[i], is_signed) +
                       " ... " + case_value_text(values[j], is_signed) + ":");
      i = j + 1;
    } else {
      labels.push_back("case " + case_value_text(values[i], is_signed) + ":");
      ++i;
    }
  }
  return labels;
}

/// What a switch chooses on: the value its case values are values of.
std::string switch_expression(const CodeStatement &s) {
  if (!s.expression.empty())
    return s.expression;
  return s.index.empty() ? std::string("?") : s.index;
}

class CodeWriter {
public:
  CodeWriter(std::ostream &stream, const RoutineOutcome &outcome,
             const InstructionFacts *facts, bool compact)
      : stream(stream), outcome(outcome), facts(facts), compact(compact) {
    for (const ir::BasicBlock &block : outcome.graph->block_list) {
      if (block.id >= labels.size())
        labels.resize(block.id + 1);
      labels[block.id] = block.label;
    }
  }

  /// One step of the walk: a statement at a depth, or a line of text
  /// (when `statement` is null).
  struct Task {
    const CodeStatement *statement;
    std::string line;
    int depth;
  };

  void write(const CodeBlockList &statements) {
    goto_target = goto_targets(statements);
    std::vector<Task> tasks;
    auto push_list = [&tasks](const CodeBlockList &list, int depth) {
      for (auto s = list.rbegin(); s != list.rend(); ++s)
        tasks.push_back({&*s, std::string(), depth});
    };
    push_list(statements, 0);
    std::vector<Task> after; // pushed in reverse once built
    while (!tasks.empty()) {
      Task task = std::move(tasks.back());
      tasks.pop_back();
      if (task.statement == nullptr) {
        line(task.depth, task.line);
        continue;
      }
      const CodeStatement &s = *task.statement;
      const int d = task.depth;
      after.clear();
      auto text = [&after](int depth, std::string line) {
        after.push_back({nullptr, std::move(line), depth});
      };
      auto body = [&after](const CodeBlockList &list, int depth) {
        for (const CodeStatement &inner : list)
          after.push_back({&inner, std::string(), depth});
      };
      switch (s.kind) {
      case CodeStatement::Block:
        label_line(d, s.block, s.copy);
        block_lines(d, s.block, s.copy);
        break;
      case CodeStatement::If: {
        label_test(d, s.test);
        line(d, "if (" + top_condition(s.test) + ") {");
        body(s.then_body, d + 1);
        // An else that is one if whose test needs no label line continues
        // the chain at this depth.
        const CodeStatement *last = &s;
        while (last->else_body.size() == 1 &&
               last->else_body.front().kind == CodeStatement::If &&
               !test_has_label(last->else_body.front().test)) {
          last = &last->else_body.front();
          text(d, "} else if (" + top_condition(last->test) + ") {");
          // The blocks its test runs come first in the arm, in parentheses.
          test_lines(d + 1, last->test, &after);
          body(last->then_body, d + 1);
        }
        if (!last->else_body.empty()) {
          text(d, "} else {");
          body(last->else_body, d + 1);
        }
        text(d, "}");
        break;
      }
      case CodeStatement::While:
        label_test(d, s.test);
        line(d, "while (" + top_condition(s.test) + ") {");
        body(s.body, d + 1);
        text(d, "}");
        break;
      case CodeStatement::DoWhile:
        line(d, "do {");
        body(s.body, d + 1);
        test_lines(d + 1, s.test, &after);
        text(d, "} while (" + top_condition(s.test) + ");");
        break;
      case CodeStatement::Loop:
        line(d, "while (true) {");
        body(s.body, d + 1);
        text(d, "}");
        break;
      case CodeStatement::Switch:
        // The blocks that choose the case after the switch's own: its
        // tests and tables, a comment line each.
        for (uint32_t id : s.dispatch)
          line(d, "// " + block_text(id, false));
        line(d, "switch (" + switch_expression(s) + ") {");
        for (const analysis::CodeCase &arm : s.cases) {
          if (arm.values.empty())
            text(d + 1, "case ?:");
          for (const std::string &label : case_labels(arm, s.values_signed))
            text(d + 1, label);
          case_body(arm.body, d + 2, after);
        }
        if (s.has_default) {
          text(d + 1, "default:");
          case_body(s.default_case.body, d + 2, after);
        }
        text(d, "}");
        break;
      case CodeStatement::Break:
        line(d, "break;");
        break;
      case CodeStatement::Continue:
        line(d, "continue;");
        break;
      case CodeStatement::Goto:
        line(d, "goto " + label(s.block) + ";");
        break;
      case CodeStatement::Return:
        if (s.has_block)
          block_lines(d, s.block, s.copy);
        line(d, way_out_text(s));
        break;
      }
      tasks.insert(tasks.end(), std::make_move_iterator(after.rbegin()),
                   std::make_move_iterator(after.rend()));
    }
    flush();
  }

private:
  /// What the text is held up to before it goes to the stream.
  static constexpr std::size_t kBlockBytes = std::size_t(1) << 16;

  std::ostream &stream;
  const RoutineOutcome &outcome;
  const InstructionFacts *facts;
  bool compact;
  std::vector<std::string> labels;
  std::vector<char> goto_target;
  std::string out;

  std::string label(uint32_t id) const {
    if (id < labels.size() && !labels[id].empty())
      return labels[id];
    // A block with no label is shown by its id, such as `#7`, in its label line and in gotos
    // alike, so the two still match.
    return "#" + std::to_string(id);
  }

  /// One line at `depth`: four spaces a level up to the limit, and past it
  /// the limit's indentation and the depth as a marker. The names and
  /// instruction texts of the input in it are written safely.
  void line(int depth, const std::string &text) {
    out.append(static_cast<std::size_t>(std::min(depth, kCodeIndentLimit)) * 4,
               ' ');
    if (depth > kCodeIndentLimit)
      out += "/* level " + std::to_string(depth) + " */ ";
    out += printable_text(text);
    out += '\n';
    if (out.size() >= kBlockBytes)
      flush();
  }

  void flush() {
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }

  bool is_goto_target(uint32_t id) const {
    return id < goto_target.size() && goto_target[id];
  }

  void label_line(int depth, uint32_t id, bool copy) {
    // A copy gets no label: the same label would otherwise appear twice and a goto would be
    // ambiguous.
    if (!copy && is_goto_target(id))
      line(depth, label(id) + ":");
  }

  /// Whether `label_test` would write a label line for `test`.
  bool test_has_label(const CodeTest &test) const {
    std::vector<const CodeTest *> work{&test};
    while (!work.empty()) {
      const CodeTest *t = work.back();
      work.pop_back();
      if (t->kind == CodeTest::Leaf) {
        if (t->runs && !t->copy && is_goto_target(t->block))
          return true;
        continue;
      }
      for (const CodeTest &operand : t->tests)
        work.push_back(&operand);
    }
    return false;
  }

  /// The lines before an if or while for the blocks its test runs, in
  /// the order the test runs them: a label line for a block that a goto
  /// names, and the block's line in parentheses with its instructions (in
  /// the compact form only for a block that calls).
  void label_test(int depth, const CodeTest &test) {
    test_lines(depth, test, nullptr);
  }

  /// As `label_test`; appends the lines to `after` when given.
  void test_lines(int depth, const CodeTest &test, std::vector<Task> *after) {
    auto put = [this, after, depth](std::string text) {
      if (after != nullptr)
        after->push_back({nullptr, std::move(text), depth});
      else
        line(depth, text);
    };
    std::vector<const CodeTest *> work{&test};
    while (!work.empty()) {
      const CodeTest *t = work.back();
      work.pop_back();
      if (t->kind == CodeTest::Leaf) {
        if (!t->runs)
          continue;
        if (!t->copy && is_goto_target(t->block))
          put(label(t->block) + ":");
        if (compact && (facts == nullptr || facts->callees(t->block).empty()))
          continue;
        put("(" + block_text(t->block, t->copy) + ")");
        if (!compact)
          for (std::string &text : instruction_lines(t->block))
            put(std::move(text));
        continue;
      }
      for (auto it = t->tests.rbegin(); it != t->tests.rend(); ++it)
        work.push_back(&*it);
    }
  }

  /// A block's line, then its instructions unless the form is compact.
  void block_lines(int depth, uint32_t id, bool copy) {
    line(depth, block_text(id, copy));
    if (!compact)
      for (const std::string &text : instruction_lines(id))
        line(depth, text);
  }

  /// One line per instruction of block `id`: two spaces, the address
  /// right-aligned to the block's widest, a colon and the text.
  std::vector<std::string> instruction_lines(uint32_t id) const {
    std::vector<std::string> lines;
    std::size_t size = 0;
    const RoutineInstruction *first =
        facts != nullptr ? facts->block_instructions(id, &size) : nullptr;
    std::size_t width = 0;
    for (std::size_t i = 0; i < size; ++i)
      width = std::max(width, first[i].address_text.size());
    for (std::size_t i = 0; i < size; ++i) {
      const RoutineInstruction &instruction = first[i];
      lines.push_back(
          "  " + std::string(width - instruction.address_text.size(), ' ') +
          instruction.address_text + ": " + instruction.text);
    }
    return lines;
  }

  /// The statement that leaves the routine: `return;`, `tail call free;`,
  /// `goto foo+0x10;`, `goto *rax;`, `no return from abort;`, `trap ud2;`,
  /// `falls off the end;`.
  static std::string way_out_text(const CodeStatement &s) {
    const std::string target = s.target.empty() ? "?" : s.target;
    switch (s.exit) {
    case CodeStatement::Returns:
      break;
    case CodeStatement::TailCall:
      return "tail call " + target + ";";
    case CodeStatement::JumpInto:
    case CodeStatement::ComputedJump:
      return "goto " + target + ";";
    case CodeStatement::NoReturnCall:
      return "no return from " + target + ";";
    case CodeStatement::Trap:
      return "trap " + target + ";";
    case CodeStatement::FallsOff:
      return "falls off the end;";
    }
    return "return;";
  }

  /// A case body, with `break;` where it would otherwise end.
  void case_body(const CodeBlockList &list, int depth,
                 std::vector<Task> &after) {
    for (const CodeStatement &inner : list)
      after.push_back({&inner, std::string(), depth});
    // Looks only at the kind of the last statement. A body ending in an `if` gets a `break;` even
    // when both of its arms return, and an empty body consists of `break;` alone.
    const bool ends_in_jump =
        !list.empty() && (list.back().kind == CodeStatement::Break ||
                          list.back().kind == CodeStatement::Continue ||
                          list.back().kind == CodeStatement::Goto ||
                          list.back().kind == CodeStatement::Return);
    if (!ends_in_jump)
      after.push_back({nullptr, "break;", depth});
  }

  std::string block_text(uint32_t id, bool copy) const {
    std::string text = label(id);
    if (copy)
      text += " (copy)";
    const BlockSpan &span = span_of(outcome, id);
    if (!span.first_address.empty()) {
      text += " " + span.first_address;
      if (span.last_address != span.first_address)
        text += ".." + span.last_address;
    }
    if (facts != nullptr) {
      const std::vector<std::string> names = facts->callees(id);
      for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? " calls " : ", ") + names[i];
    }
    return text;
  }

  /// A leaf; one that runs its block is `B7, TEXT`, in parentheses
  /// unless it is the whole condition.
  std::string leaf_text(const CodeTest &leaf, bool whole = false) const {
    // Without a condition text the leaf shows the edge it tests, such as `B7 -> B9`.
    std::string text = leaf.text.empty()
                           ? label(leaf.block) + " -> " + label(leaf.to)
                           : leaf.text;
    if (!leaf.runs)
      return text;
    text = label(leaf.block) + (leaf.copy ? " (copy)" : "") + ", " + text;
    return whole ? text : "(" + text + ")";
  }

  /// The whole condition of an if or loop.
  std::string top_condition(const CodeTest &test) const {
    // The `if (...)` or `while (...)` already supplies parentheses, so a lone leaf that runs its
    // block is asked for without its own pair.
    return test.kind == CodeTest::Leaf ? leaf_text(test, true)
                                       : condition(test);
  }

  /// The condition as text; an operand that is itself compound, or a leaf
  /// whose text has operators of its own, is parenthesized inside `&&`,
  /// `||` and `!`.
  std::string condition(const CodeTest &test) const {
    switch (test.kind) {
    case CodeTest::Leaf:
      return leaf_text(test);
    case CodeTest::Not:
      return test.tests.empty() ? "!?" : "!" + operand(test.tests[0]);
    case CodeTest::And:
    case CodeTest::Or: {
      std::string text;
      for (std::size_t i = 0; i < test.tests.size(); ++i) {
        if (i > 0)
          text += test.kind == CodeTest::And ? " && " : " || ";
        text += operand(test.tests[i]);
      }
      return text;
    }
    }
    return std::string();
  }

  std::string operand(const CodeTest &test) const {
    const std::string text = condition(test);
    // A leaf that runs its block already has parentheses from `leaf_text`, and a text without
    // spaces is taken as a single term. So `a < b` under a Not gives `!(a < b)`, while `flag`
    // gives `!flag`.
    if (test.kind == CodeTest::Leaf &&
        (test.runs || text.find(' ') == std::string::npos))
      return text;
    return "(" + text + ")";
  }
};

} // namespace

void write_code_report(std::ostream &out, const RoutineOutcome &outcome,
                       const analysis::CodeProgram *program,
                       const InstructionFacts *facts, bool compact) {
  if (outcome.has_name)
    out << "<" << printable_text(outcome.name) << ">:\n";
  if (program == nullptr || outcome.graph == nullptr)
    out << "// " << printable_text(outcome.error) << "\n";
  else
    CodeWriter(out, outcome, facts, compact).write(program->statements);
  out << "\n";
}

} // namespace structure

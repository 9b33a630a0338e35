// A routine's code view in the JSON output: the statements nested as they
// are in the tree, written from an explicit stack of tasks in the order a
// recursive walk would take, so no depth of nesting exhausts the stack.
#include "JsonParts.h"

#include <cctype>
#include <string>
#include <vector>

namespace structure {

using analysis::CodeBlockList;
using analysis::CodeCase;
using analysis::CodeStatement;
using analysis::CodeTest;

namespace json_output {

namespace {

// Turns a code view into nested JSON by working through a stack of small tasks instead of calling
// itself for each statement. A run first marks the blocks that gotos name, then pops one task at a
// time: a list queues its statements, and a statement writes its own fields at once and queues
// what is nested in it. Tasks come off last in, first out, so followers are pushed in reverse of
// the output order. The helpers at the top turn enumerators into the words of the output.
const char *form_name(CodeStatement::Form form) {
  switch (form) {
  case CodeStatement::Table:
    return "table";
  case CodeStatement::Tree:
    return "tree";
  case CodeStatement::Chain:
    return "chain";
  case CodeStatement::Clustered:
    return "clustered";
  }
  // Reached only by a value outside the cases above; the field then holds an empty string.
  return "";
}

/// The kind of a statement that leaves the routine other than by
/// returning.
const char *exit_name(CodeStatement::Exit exit) {
  // statement() asks here only for Return statements, and the answer becomes their `kind`: a tail
  // call appears as `tail-call`, not as `return`.
  switch (exit) {
  case CodeStatement::Returns:
    return "return";
  case CodeStatement::TailCall:
    return "tail-call";
  case CodeStatement::JumpInto:
    return "jump-into";
  case CodeStatement::ComputedJump:
    return "computed-jump";
  case CodeStatement::NoReturnCall:
    return "no-return";
  case CodeStatement::Trap:
    return "trap";
  case CodeStatement::FallsOff:
    return "falls-off";
  }
  return "return";
}

const char *kind_name(CodeStatement::Kind kind) {
  switch (kind) {
  case CodeStatement::Block:
    return "block";
  case CodeStatement::If:
    return "if";
  case CodeStatement::While:
    return "while";
  case CodeStatement::DoWhile:
    return "do-while";
  case CodeStatement::Loop:
    return "loop";
  case CodeStatement::Switch:
    return "switch";
  case CodeStatement::Break:
    return "break";
  case CodeStatement::Continue:
    return "continue";
  case CodeStatement::Goto:
    return "goto";
  case CodeStatement::Return:
    return "return";
  }
  return "";
}

// Holds the state of one walk: the pending tasks and the goto marks. Tasks keep plain pointers
// into the statement tree, so the tree must stay in place and unchanged until write() returns.
class CodeWriter {
public:
  CodeWriter(JsonWriter &json, const InstructionFacts *facts)
      : json(json), facts(facts) {}

  void write(const CodeBlockList &statements) {
    // Must come before the first task runs, since is_else_if reads these marks while statements
    // are written.
    goto_target = goto_targets(statements);
    tasks.push_back(list_task(statements));
    while (!tasks.empty()) {
      // A copy, not a reference: run() pushes onto the same vector, which may move its elements.
      // Popping first leaves the new tasks on top of the older ones.
      const Task task = tasks.back();
      tasks.pop_back();
      json.flush_now_and_then();
      run(task);
    }
  }

private:
  /// One step of the walk. `statement` is the statement a step belongs to
  /// (TestOf: whose test; CaseHead: whose switch), `list` a list to write,
  /// `arm` a case.
  struct Task {
    enum Kind {
      List,
      Statement,
      Key,
      BeginArray,
      EndArray,
      BeginObject,
      EndObject,
      TestOf,
      CaseHead,
      Null
    } kind;
    // On a CaseHead this is set for the default arm alone, where it means that no values are
    // written; an ordinary arm leaves it null.
    const CodeStatement *statement = nullptr;
    const CodeBlockList *list = nullptr;
    const CodeCase *arm = nullptr;
    // Taken from the switch's values_signed, because an ordinary arm's task has no pointer to its
    // switch.
    bool arm_signed = true;
    const char *key = nullptr;
  };
  JsonWriter &json;
  const InstructionFacts *facts;
  std::vector<Task> tasks;
  /// Per block id, whether a goto names it.
  std::vector<char> goto_target;

  /// Whether the else of if `s` is one if, written as the next arm of an
  /// else-if chain: as the text writes it, unless that if's condition
  /// places a block that a goto names (the text writes its label first).
  bool is_else_if(const CodeStatement &s) const {
    // An empty else, or one with two or more statements, stays a plain `else` list.
    if (s.else_body.size() != 1 ||
        s.else_body.front().kind != CodeStatement::If)
      return false;
    // Looks through the operands of a compound test; the order of visits does not matter, since
    // one hit settles the answer.
    std::vector<const CodeTest *> work{&s.else_body.front().test};
    while (!work.empty()) {
      const CodeTest *t = work.back();
      work.pop_back();
      if (t->kind == CodeTest::Leaf) {
        // A leaf counts only if it runs its block and is not a copy. An id past the end of the
        // marks counts as not named, so the size check must come before the lookup.
        if (t->runs && !t->copy && t->block < goto_target.size() &&
            goto_target[t->block])
          return false;
        continue;
      }
      for (const CodeTest &operand : t->tests)
        work.push_back(&operand);
    }
    return true;
  }

  static Task list_task(const CodeBlockList &list) {
    Task task{Task::List};
    task.list = &list;
    return task;
  }
  static Task key_task(const char *key) {
    Task task{Task::Key};
    task.key = key;
    return task;
  }
  // For tests that follow something queued, such as a do-while's body; an if or a while writes its
  // own test directly.
  static Task test_task(const CodeStatement &s) {
    Task task{Task::TestOf};
    task.statement = &s;
    return task;
  }

  void run(const Task &task) {
    switch (task.kind) {
    case Task::List:
      json.begin_array();
      // The end goes in first to come out last. For statements A, B the stack gets end, B, A; A
      // pops first, and whatever A queues lands above B, so A is finished before B starts.
      tasks.push_back({Task::EndArray});
      for (auto s = task.list->rbegin(); s != task.list->rend(); ++s) {
        Task inner{Task::Statement};
        inner.statement = &*s;
        tasks.push_back(inner);
      }
      break;
    case Task::Statement:
      statement(*task.statement);
      break;
    case Task::Key:
      json.key(task.key);
      break;
    case Task::BeginArray:
      json.begin_array();
      break;
    case Task::EndArray:
      json.end_array();
      break;
    case Task::BeginObject:
      json.begin_object();
      break;
    case Task::EndObject:
      json.end_object();
      break;
    case Task::TestOf:
      json.key("test");
      test(task.statement->test);
      break;
    case Task::CaseHead:
      // Leaves the object open after the `body` key; the two tasks queued behind this one write
      // the list and close the object.
      json.begin_object();
      json.key("to");
      json.number(task.arm->to);
      if (task.statement == nullptr) {
        json.key("values");
        json.begin_array();
        // Values are held as int64_t; for an unsigned switch they are converted to uint64_t, so -1
        // comes out as 18446744073709551615.
        for (int64_t value : task.arm->values)
          if (task.arm_signed)
            json.signed_number(value);
          else
            json.number(static_cast<uint64_t>(value));
        json.end_array();
      }
      json.key("body");
      break;
    case Task::Null:
      json.null();
      break;
    }
  }

  // Writes the whole test before returning and leaves no task behind, so callers can place it
  // between their own fields. For `a && !b` it gives an `and` whose tests are leaf a and a `not`
  // around leaf b.
  void test(const CodeTest &t) {
    json.begin_object();
    if (t.kind == CodeTest::Leaf) {
      json.key("kind");
      json.string("leaf");
      json.key("block");
      json.number(t.block);
      json.key("to");
      json.number(t.to);
      json.key("runs");
      json.boolean(t.runs);
      // Written only when true; a missing `copy` key means false.
      if (t.copy) {
        json.key("copy");
        json.boolean(true);
      }
      json.key("text");
      json.string(t.text);
      leaf_parts(t);
    } else if (t.kind == CodeTest::Not) {
      json.key("kind");
      json.string("not");
      json.key("test");
      // The key is already out, so a `not` without an operand still needs a value here.
      if (t.tests.empty())
        json.null();
      else
        test(t.tests[0]);
    } else {
      json.key("kind");
      json.string(t.kind == CodeTest::And ? "and" : "or");
      json.key("tests");
      json.begin_array();
      for (const CodeTest &operand : t.tests)
        test(operand);
      json.end_array();
    }
    json.end_object();
  }

  /// The leaf's conditional jump, flag setter, condition code and the
  /// setter's operands (null and empty where not known).
  void leaf_parts(const CodeTest &t) {
    // Keeps its defaults when there are no facts; the keys below are written all the same, so each
    // leaf has the same set of them.
    LeafFacts leaf;
    if (facts != nullptr)
      leaf = facts->leaf_facts(t.block, t.to);
    json.key("jump");
    if (leaf.jump != nullptr)
      json.string(leaf.jump->address_text);
    else
      json.null();
    json.key("setter");
    if (leaf.setter != nullptr)
      json.string(leaf.setter->address_text);
    else
      json.null();
    json.key("code");
    // A negated branch has `!` put before its code, so X becomes `!X`. Without a jump the code
    // stays null.
    if (leaf.jump != nullptr && !leaf.branch.code.empty())
      json.string((leaf.branch.negated ? "!" : "") + leaf.branch.code);
    else
      json.null();
    json.key("operands");
    json.begin_array();
    for (const std::string &operand : leaf.branch.operands)
      json.string(operand);
    json.end_array();
  }

  /// Writes the statement's own members and queues the nested ones.
  void statement(const CodeStatement &s) {
    // Closed by the EndObject task queued last, after the nested members.
    json.begin_object();
    json.key("kind");
    json.string(s.kind == CodeStatement::Return ? exit_name(s.exit)
                                                : kind_name(s.kind));
    // Collected in output order. A field written straight to `json` below comes out before
    // everything queued here, wherever the two stand in the code.
    std::vector<Task> later;
    auto list_field = [&later](const char *key, const CodeBlockList &list) {
      later.push_back(key_task(key));
      later.push_back(list_task(list));
    };
    switch (s.kind) {
    case CodeStatement::Block:
      json.key("block");
      json.number(s.block);
      if (s.copy) {
        json.key("copy");
        json.boolean(true);
      }
      break;
    case CodeStatement::If: {
      json.key("test");
      test(s.test);
      list_field("then", s.then_body);
      // An else that is one if continues the chain at this level.
      const CodeStatement *last = &s;
      // Folds nested ifs into one array: `if a A else if b B else C` gives then A, else_if [{test
      // b, then B}], else C.
      if (is_else_if(*last)) {
        later.push_back(key_task("else_if"));
        later.push_back({Task::BeginArray});
        // Asked again for each link, so the chain stops at the first if whose else has to stay
        // nested.
        while (is_else_if(*last)) {
          last = &last->else_body.front();
          later.push_back({Task::BeginObject});
          later.push_back(test_task(*last));
          list_field("then", last->then_body);
          later.push_back({Task::EndObject});
        }
        later.push_back({Task::EndArray});
      }
      // Belongs to the last if of the chain, not to `s`; without an else it writes an empty array.
      list_field("else", last->else_body);
      break;
    }
    case CodeStatement::While:
      json.key("test");
      test(s.test);
      list_field("body", s.body);
      break;
    case CodeStatement::DoWhile:
      // The test has to be queued here, since writing it directly would put it ahead of the body.
      list_field("body", s.body);
      later.push_back(test_task(s));
      break;
    case CodeStatement::Loop:
      list_field("body", s.body);
      break;
    case CodeStatement::Switch:
      json.key("block");
      json.number(s.block);
      json.key("index");
      json.string_or_null(s.index);
      json.key("expression");
      json.string_or_null(s.expression);
      json.key("found");
      json.string(form_name(s.form));
      json.key("signed");
      json.boolean(s.values_signed);
      json.key("dispatch");
      json.begin_array();
      for (uint32_t block : s.dispatch)
        json.number(block);
      json.end_array();
      later.push_back(key_task("cases"));
      later.push_back({Task::BeginArray});
      // Each arm takes three tasks that must stay together: head, body list, end of the object the
      // head opened.
      for (const CodeCase &arm : s.cases) {
        Task head{Task::CaseHead};
        head.arm = &arm;
        head.arm_signed = s.values_signed;
        later.push_back(head);
        later.push_back(list_task(arm.body));
        later.push_back({Task::EndObject});
      }
      later.push_back({Task::EndArray});
      later.push_back(key_task("default"));
      if (s.has_default) {
        Task head{Task::CaseHead};
        head.arm = &s.default_case;
        head.statement = &s; // no values
        later.push_back(head);
        later.push_back(list_task(s.default_case.body));
        later.push_back({Task::EndObject});
      } else {
        // Queued rather than written, or the null would land before the cases array.
        later.push_back({Task::Null});
      }
      break;
    case CodeStatement::Goto:
      json.key("block");
      json.number(s.block);
      break;
    case CodeStatement::Return:
      if (s.has_block) {
        json.key("block");
        json.number(s.block);
      }
      // A plain return has no `target` key at all; the other exits have one, even if it is null.
      if (s.exit != CodeStatement::Returns) {
        json.key("target");
        json.string_or_null(s.target);
      }
      break;
    case CodeStatement::Break:
    case CodeStatement::Continue:
      break;
    }
    later.push_back({Task::EndObject});
    // Reversed so that the first nested member is on top and follows directly on the fields just
    // written.
    tasks.insert(tasks.end(), later.rbegin(), later.rend());
  }
};

} // namespace

void write_code(JsonWriter &json, const analysis::CodeProgram &program,
                const InstructionFacts *facts) {
  CodeWriter(json, facts).write(program.statements);
}

} // namespace json_output

} // namespace structure

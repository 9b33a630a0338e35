// Writes the JSON document as the run goes. A small writer keeps track of
// commas; every string is serialized by nlohmann-json. The nested outline
// is written from an explicit stack of tasks in the order a recursive walk
// would take, so no depth of region tree exhausts the stack.
#include "JsonReport.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>
#include <vector>

using analysis::RegionNode;

namespace {

/// Whether `text` can stand between quotes as it is: no quote, backslash,
/// control character or byte outside ASCII.
bool needs_no_escaping(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
      return false;
  return true;
}

/// Streams JSON values, separating the members of objects and arrays. The
/// text is collected in a buffer and handed to the stream in large pieces.
class JsonWriter {
public:
  explicit JsonWriter(std::ostream &stream) : stream(stream) {}
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;

  /// Hands what is buffered to the stream.
  void flush() {
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
  /// Flushes once the buffer has grown large.
  void flush_now_and_then() {
    if (out.size() > std::size_t(1) << 16)
      flush();
  }
  /// Text written as it is, outside any value.
  void raw(const char *text) { out += text; }

  void begin_object() {
    separate();
    out += '{';
    open.push_back(true);
  }
  void end_object() {
    out += '}';
    open.pop_back();
  }
  void begin_array() {
    separate();
    out += '[';
    open.push_back(true);
  }
  void end_array() {
    out += ']';
    open.pop_back();
  }
  /// An object member's key; the next value is its value.
  void key(const char *name) {
    separate();
    out += '"';
    out += name;
    out += "\":";
    after_key = true;
  }
  void string(const std::string &text) {
    separate();
    if (needs_no_escaping(text)) {
      out += '"';
      out += text;
      out += '"';
    } else {
      out += nlohmann::json(text).dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  /// A string, or null when `text` is empty.
  void string_or_null(const std::string &text) {
    if (text.empty())
      null();
    else
      string(text);
  }
  void number(uint64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
  void boolean(bool value) {
    separate();
    out += value ? "true" : "false";
  }
  void null() {
    separate();
    out += "null";
  }

private:
  std::ostream &stream;
  std::string out;
  /// Per open object or array: whether it has no member yet.
  std::vector<bool> open;
  bool after_key = false;

  void separate() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (open.empty())
      return;
    if (!open.back())
      out += ',';
    open.back() = false;
  }
};

const char *edge_type_text(int32_t type) {
  if (type == ir::Edge::Branch)
    return "branch";
  if (type == ir::Edge::FallThrough)
    return "fall-through";
  return "invalid";
}

/// The outline's name for the structure a region of `region_type` prints.
const char *structure_name(int region_type) {
  switch (region_type) {
  case analysis::Block:
    return "sequence";
  case analysis::IfThen:
    return "if-then";
  case analysis::IfThenElse:
    return "if-then-else";
  case analysis::Case:
    return "case";
  case analysis::SelfLoop:
    return "while";
  case analysis::NaturalLoop:
    return "do-while";
  }
  return "";
}

void id_list(JsonWriter &json, const std::vector<const RegionNode *> &nodes) {
  json.begin_array();
  for (const RegionNode *node : nodes)
    json.number(node_id(node));
  json.end_array();
}

void branch_list(JsonWriter &json,
                 const std::vector<analysis::BlockPair> &branches) {
  json.begin_array();
  for (const analysis::BlockPair &branch : branches) {
    json.begin_object();
    json.key("from");
    json.number(branch.first->id);
    json.key("to");
    json.number(branch.second->id);
    json.end_object();
  }
  json.end_array();
}

class RoutineWriter {
public:
  RoutineWriter(JsonWriter &json, const RoutineOutcome &outcome)
      : json(json), outcome(outcome) {}

  void write() {
    json.begin_object();
    json.key("name");
    if (outcome.has_name)
      json.string(outcome.name);
    else
      json.null();
    json.key("address");
    if (outcome.has_name)
      json.string(outcome.address_text);
    else
      json.null();
    json.key("status");
    json.string(status_name(outcome.status));
    json.key("error");
    json.string_or_null(outcome.error);
    if (outcome.graph == nullptr) {
      empty_result();
    } else {
      RoutineFacts facts(outcome);
      blocks(facts);
      edges(facts);
      result(facts);
    }
    json.end_object();
  }

private:
  JsonWriter &json;
  const RoutineOutcome &outcome;

  void empty_result() {
    for (const char *list : {"blocks", "edges"}) {
      json.key(list);
      json.begin_array();
      json.end_array();
    }
    no_tree();
    json.key("unstructured_branches");
    json.begin_array();
    json.end_array();
    json.key("fragments");
    json.begin_array();
    json.end_array();
  }

  void no_tree() {
    json.key("root");
    json.null();
    json.key("regions");
    json.begin_array();
    json.end_array();
    json.key("outline");
    json.null();
  }

  void blocks(const RoutineFacts &facts) {
    json.key("blocks");
    json.begin_array();
    for (const ir::BasicBlock &block : outcome.graph->block_list) {
      if (!facts.is_routine_block(block))
        continue;
      const BlockSpan &span = span_of(outcome, block.id);
      json.begin_object();
      json.key("id");
      json.number(block.id);
      json.key("label");
      json.string(block.label);
      json.key("first_address");
      json.string_or_null(span.first_address);
      json.key("last_address");
      json.string_or_null(span.last_address);
      json.key("instructions");
      json.number(span.instruction_count);
      json.key("in_outline");
      json.boolean(facts.on_outline(block));
      json.end_object();
      json.flush_now_and_then();
    }
    json.end_array();
  }

  void edges(const RoutineFacts &facts) {
    json.key("edges");
    json.begin_array();
    std::size_t index = 0;
    for (const ir::Edge &edge : outcome.graph->edge_list) {
      json.begin_object();
      json.key("from");
      json.number(edge.head->id);
      json.key("to");
      json.number(edge.tail->id);
      json.key("type");
      json.string(edge_type_text(edge.type));
      json.key("unstructured");
      json.boolean(facts.unstructured_edges()[index++]);
      json.end_object();
      json.flush_now_and_then();
    }
    json.end_array();
  }

  /// The region tree, the outline, the unstructured branches and the
  /// fragments; empty for a routine whose analysis did not finish.
  void result(const RoutineFacts &facts) {
    if (facts.roots().empty()) {
      no_tree();
    } else {
      const RegionNode *root = facts.roots().front();
      json.key("root");
      json.number(node_id(root));
      json.key("regions");
      regions(root);
      json.key("outline");
      outline(root);
    }
    json.key("unstructured_branches");
    if (outcome.status == OutcomeStatus::Reported)
      branch_list(json, outcome.analysis->unstructured_branches());
    else
      branch_list(json, {});
    json.key("fragments");
    json.begin_array();
    if (outcome.status == OutcomeStatus::Reported)
      for (const analysis::Fragment &fragment :
           outcome.analysis->all_fragments()) {
        json.begin_object();
        json.key("entry");
        json.number(node_id(fragment.entry));
        json.key("root");
        json.number(node_id(fragment.root));
        json.key("regions");
        regions(fragment.root);
        json.key("outline");
        outline(fragment.root);
        json.end_object();
      }
    json.end_array();
  }

  void regions(const RegionNode *root) {
    json.begin_array();
    for (const RegionNode *region : regions_in_report_order(root)) {
      json.begin_object();
      json.key("id");
      json.number(node_id(region));
      json.key("kind");
      json.string(region_kind_name(region->region_type));
      json.key("name");
      json.string(region->block->label);
      json.key("entry");
      json.number(node_id(region->entry));
      json.key("follow");
      if (region->follow_block == outcome.graph->blocks_end())
        json.null();
      else
        json.number(region->follow_block->id);
      json.key("parent");
      if (region->parent == nullptr)
        json.null();
      else
        json.number(node_id(region->parent));
      json.key("children");
      id_list(json, std::vector<const RegionNode *>(region->children.begin(),
                                                    region->children.end()));
      json.key("side_entries");
      branch_list(json, region->side_entries);
      json.key("side_exits");
      branch_list(json, region->side_exits);
      json.end_object();
      json.flush_now_and_then();
    }
    json.end_array();
  }

  /// One step of the outline walk: write a node (leaf whole, region up to
  /// its nested members), a key, or the end of an array or object.
  struct Task {
    enum Kind { Node, Key, BeginArray, EndArray, EndObject } kind;
    const RegionNode *node = nullptr;
    const char *key = nullptr;
  };

  void outline(const RegionNode *root) {
    std::vector<Task> stack{{Task::Node, root, nullptr}};
    while (!stack.empty()) {
      const Task task = stack.back();
      stack.pop_back();
      json.flush_now_and_then();
      switch (task.kind) {
      case Task::Node:
        outline_node(task.node, stack);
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
      case Task::EndObject:
        json.end_object();
        break;
      }
    }
  }

  /// Writes `node`'s own fields and pushes the tasks for its nested members.
  void outline_node(const RegionNode *node, std::vector<Task> &stack) {
    json.begin_object();
    if (!node->is_region) {
      json.key("structure");
      json.string("block");
      json.key("id");
      json.number(node_id(node));
      json.key("label");
      json.string(node->block->label);
      json.end_object();
      return;
    }
    const OutlineMembers members = outline_members(node);
    std::vector<const RegionNode *> in_text_order;
    if (members.entry != nullptr)
      in_text_order.push_back(members.entry);
    in_text_order.insert(in_text_order.end(), members.others.begin(),
                         members.others.end());
    json.key("structure");
    json.string(structure_name(node->region_type));
    json.key("region");
    json.number(node_id(node));
    json.key("label");
    json.string(node->block->label);
    json.key("members");
    id_list(json, in_text_order);
    json.key("flow");
    id_list(json, flow_order(node));

    std::vector<Task> tasks;
    auto node_field = [&tasks](const char *key, const RegionNode *member) {
      tasks.push_back({Task::Key, nullptr, key});
      tasks.push_back({Task::Node, member, nullptr});
    };
    auto list_field = [&tasks](const char *key, auto begin, auto end) {
      tasks.push_back({Task::Key, nullptr, key});
      tasks.push_back({Task::BeginArray, nullptr, nullptr});
      for (auto member = begin; member != end; ++member)
        tasks.push_back({Task::Node, *member, nullptr});
      tasks.push_back({Task::EndArray, nullptr, nullptr});
    };
    const auto &others = members.others;
    const bool has_head = members.entry != nullptr;
    switch (node->region_type) {
    case analysis::IfThen:
      if (has_head)
        node_field("head", members.entry);
      list_field("then", others.begin(), others.end());
      break;
    case analysis::IfThenElse: {
      if (has_head)
        node_field("head", members.entry);
      const auto split = others.empty() ? others.end() : others.begin() + 1;
      list_field("then", others.begin(), split);
      list_field("else", split, others.end());
      break;
    }
    case analysis::Case:
      if (has_head)
        node_field("head", members.entry);
      list_field("cases", others.begin(), others.end());
      break;
    default: // sequences and loops: the entry member, then the others
      list_field("body", in_text_order.begin(), in_text_order.end());
      break;
    }
    tasks.push_back({Task::EndObject, nullptr, nullptr});
    stack.insert(stack.end(), tasks.rbegin(), tasks.rend());
  }
};

} // namespace

JsonReport::JsonReport(std::ostream &out, const std::string &file) : out(out) {
  JsonWriter json(out);
  json.raw("{\"file\":");
  json.string(file);
  json.raw(",\"routines\":[");
}

void JsonReport::add_routine(const RoutineOutcome &outcome) {
  JsonWriter json(out);
  json.raw(any_routine ? ",\n" : "\n");
  any_routine = true;
  RoutineWriter(json, outcome).write();
}

void JsonReport::finish(const std::string &error) {
  JsonWriter json(out);
  json.raw("\n],\"error\":");
  json.string_or_null(error);
  json.raw("}\n");
}

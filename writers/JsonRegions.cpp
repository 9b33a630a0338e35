// The region tree and the nested outline of a routine in the JSON output.
// The outline is written from an explicit stack of tasks in the order a
// recursive walk would take, so no depth of region tree exhausts the stack.
#include "JsonParts.h"

#include <vector>

namespace structure {

using analysis::RegionNode;

namespace json_output {

namespace {

/// The outline's name for the structure a region of `region_type` prints.
const char *structure_name(int region_type) {
  // These words name the printed construct, so they differ from the `kind` that write_regions
  // takes from region_kind_name. A self loop reads `while` and a natural loop `do-while`; a type
  // not listed gives an empty string.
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

} // namespace

// Keeps the order of `nodes`, which callers rely on: outline_node passes the same kind of list
// once in text order and once in flow order.
void write_ids(JsonWriter &json, const std::vector<const RegionNode *> &nodes) {
  json.begin_array();
  for (const RegionNode *node : nodes)
    json.number(node_id(node));
  json.end_array();
}

// The ids are those of the blocks at the two ends, first to second, not region node ids.
void write_branches(JsonWriter &json,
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

// Writes a flat array; the nesting can be rebuilt from the `parent` and `children` ids. The
// outcome must have a graph, since its end marker is compared with each region's follow block.
void write_regions(JsonWriter &json, const RoutineOutcome &outcome,
                   const RegionNode *root) {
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
    // The end marker stands for no follow block and has no id to read, so it must be ruled out
    // before follow_block is dereferenced.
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
    // Copied into a vector of const pointers, the type that write_ids takes.
    write_ids(json, std::vector<const RegionNode *>(region->children.begin(),
                                                    region->children.end()));
    json.key("side_entries");
    write_branches(json, region->side_entries);
    json.key("side_exits");
    write_branches(json, region->side_exits);
    json.end_object();
    json.flush_now_and_then();
  }
  json.end_array();
}

namespace {

/// Writes the nested outline of one tree.
class OutlineWriter {
public:
  explicit OutlineWriter(JsonWriter &json) : json(json) {}

  /// One step of the outline walk: write a node (leaf whole, region up to
  /// its nested members), a key, or the end of an array or object.
  struct Task {
    // There is no task for opening an object, because outline_node opens it itself; only the
    // closing has to wait for nested members.
    enum Kind { Node, Key, BeginArray, EndArray, EndObject } kind;
    const RegionNode *node = nullptr;
    const char *key = nullptr;
  };

  void write(const RegionNode *root) {
    std::vector<Task> stack{{Task::Node, root, nullptr}};
    while (!stack.empty()) {
      // Copied and popped before use, since outline_node inserts into this same stack and may move
      // its elements.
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
    // A leaf is opened and closed on the spot and queues nothing, which is where each descent
    // ends.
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
    // The entry member comes first if there is one: entry A with others B, C gives A, B, C. It
    // serves both the `members` ids and the `body` of sequences and loops.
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
    write_ids(json, in_text_order);
    json.key("flow");
    write_ids(json, flow_order(node));

    // Filled in output order, then put on the stack in reverse.
    std::vector<Task> tasks;
    auto node_field = [&tasks](const char *key, const RegionNode *member) {
      tasks.push_back({Task::Key, nullptr, key});
      tasks.push_back({Task::Node, member, nullptr});
    };
    // An empty range still queues the key and both array ends, so the field appears as an empty
    // array.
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
      // The first of the others is the then part and the rest the else part: T, E gives then [T],
      // else [E], and T alone gives then [T], else []. With no others, `begin() + 1` would step
      // past the end, so the split stays at the end and both arrays are empty.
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
    // Closes the object opened at the top of this method, once the nested members are out.
    tasks.push_back({Task::EndObject, nullptr, nullptr});
    // Reversed so that the first task is on top; the whole region is then written before its later
    // siblings, which lie further down the stack.
    stack.insert(stack.end(), tasks.rbegin(), tasks.rend());
  }

private:
  JsonWriter &json;
};

} // namespace

void write_outline(JsonWriter &json, const RegionNode *root) {
  OutlineWriter(json).write(root);
}

} // namespace json_output

} // namespace structure

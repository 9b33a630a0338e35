// Writes the JSON document as the run goes. A small writer keeps track of
// commas; every string is serialized by nlohmann-json. The nested outline
// is written from an explicit stack of tasks in the order a recursive walk
// would take, so no depth of region tree exhausts the stack.
#include "JsonReport.h"

#include "CodeFacts.h"
#include "Conditions.h"
#include "JsonParts.h"

#include <memory>
#include <string>
#include <vector>

namespace structure {

using analysis::RegionNode;
using json_output::JsonWriter;
using json_output::write_branches;

namespace {

// Writes the JSON document piece by piece: the constructor opens the object and its `routines`
// array, each routine is appended as one object, and finish() closes both. A routine can be added
// in one call, or its text can be written to another stream and appended after next_routine_text()
// has put out the separator. Both ways share one flag that tells whether a comma is due. A
// routine's object is built by a writer that lives for that routine alone and hands regions,
// outline and code view to the shared JSON parts.
const char *edge_type_text(int32_t type) {
  if (type == ir::Edge::Branch)
    return "branch";
  if (type == ir::Edge::FallThrough)
    return "fall-through";
  return "invalid";
}

// Keeps a reference to the outcome and does not copy it, so the outcome must outlive the writer.
class RoutineWriter {
public:
  RoutineWriter(JsonWriter &json, const RoutineOutcome &outcome)
      : json(json), outcome(outcome) {
    facts = outcome.facts;
    // A stuck routine has its graph and instructions but no code view:
    // its blocks still show their instructions.
    if (facts == nullptr && outcome.graph != nullptr &&
        outcome.instructions != nullptr) {
      // Built only when the outcome brings no facts of its own but has both the graph and the
      // instructions they are made from; otherwise `facts` stays null and the blocks get empty
      // instruction and call lists.
      own_facts = std::make_unique<InstructionFacts>(
          *outcome.graph, outcome.spans, *outcome.instructions);
      facts = own_facts.get();
    }
  }

  // The top-level keys and their order are the same for each routine, whatever its status; what is
  // not known is written as null or an empty array. A key added to one branch below therefore
  // belongs in the other too.
  void write() {
    json.begin_object();
    json.key("name");
    if (outcome.has_name)
      json.string(outcome.name);
    else
      json.null();
    json.key("mangled_name");
    // Given only where the input's name differs from the name shown; equal names give null.
    if (outcome.has_name && outcome.input_name != outcome.name)
      json.string(outcome.input_name);
    else
      json.null();
    json.key("member");
    json.string_or_null(outcome.member);
    json.key("address");
    // A routine without a name gets no address either, since both hang on has_name.
    if (outcome.has_name)
      json.string(address_form(outcome.address_text));
    else
      json.null();
    json.key("status");
    json.string(status_name(outcome.status));
    json.key("error");
    json.string_or_null(outcome.error);
    if (outcome.graph == nullptr) {
      empty_result();
    } else {
      // Hides the member `facts` within this branch. This one tells about blocks, edges and region
      // trees; instructions() and calls() still read the member, and so does write_code below.
      RoutineFacts facts(outcome);
      blocks(facts);
      edges(facts);
      result(facts);
    }
    // Stands outside the branch because it needs only the instructions, so a routine without a
    // graph can still list its jumps.
    unresolved();
    json.key("code");
    if (outcome.code != nullptr)
      json_output::write_code(json, *outcome.code, facts);
    else
      json.null();
    json.end_object();
  }

private:
  JsonWriter &json;
  const RoutineOutcome &outcome;
  // Points either to the outcome's facts or to own_facts, and may be null; each use has to allow
  // for that.
  const InstructionFacts *facts = nullptr;
  // Owns the facts built in the constructor and stays null when the outcome has its own. It must
  // live as long as `facts` is read.
  std::unique_ptr<InstructionFacts> own_facts;

  /// The indirect jumps left unresolved: each one's address and operand.
  void unresolved() {
    json.key("unresolved_jumps");
    json.begin_array();
    if (outcome.instructions != nullptr)
      for (const RoutineInstruction *jump :
           unresolved_jumps(*outcome.instructions)) {
        json.begin_object();
        json.key("address");
        json.string(jump->address_text);
        json.key("operand");
        json.string(jump_operand_text(jump->text));
        json.end_object();
      }
    json.end_array();
  }

  // Writes the same keys in the same order as blocks(), edges() and result() do together, so a
  // change there has to be repeated here.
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

  // Shared by routines without a graph and by those whose graph gave no region tree.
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
      // Blocks that do not belong to the routine are left out of the list.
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
      json.key("in_outline");
      json.boolean(facts.on_outline(block));
      instructions(block.id);
      calls(block.id);
      json.end_object();
      json.flush_now_and_then();
    }
    json.end_array();
  }

  /// The block's instructions: each one's address, text and length (null
  /// when the input does not tell).
  void instructions(uint32_t id) {
    json.key("instructions");
    json.begin_array();
    // Starts at zero so that without facts the loop below does not run and the null `first` is
    // never read.
    std::size_t size = 0;
    const RoutineInstruction *first =
        facts != nullptr ? facts->block_instructions(id, &size) : nullptr;
    for (std::size_t i = 0; i < size; ++i) {
      const RoutineInstruction &instruction = first[i];
      json.begin_object();
      json.key("address");
      json.string(instruction.address_text);
      json.key("text");
      json.string(instruction.text);
      json.key("length");
      // A length of 0 means that it is not known.
      if (instruction.length > 0)
        json.number(instruction.length);
      else
        json.null();
      json.end_object();
    }
    json.end_array();
  }

  /// The block's calls, and the jump by which it leaves for another
  /// function.
  void calls(uint32_t id) {
    json.key("calls");
    json.begin_array();
    if (facts != nullptr)
      for (const BlockCall &call : facts->calls(id)) {
        json.begin_object();
        json.key("address");
        json.string(call.instruction->address_text);
        json.key("kind");
        // Whatever is neither direct nor indirect is written as `tail`, the jump that leaves for
        // another function.
        json.string(call.kind == BlockCall::Direct     ? "direct"
                    : call.kind == BlockCall::Indirect ? "indirect"
                                                       : "tail");
        json.key("callee");
        json.string_or_null(call.name);
        json.key("callee_address");
        if (call.has_address)
          json.string(hex_address(call.address));
        else
          json.null();
        json.end_object();
      }
    json.end_array();
  }

  void edges(const RoutineFacts &facts) {
    json.key("edges");
    json.begin_array();
    // Steps along with edge_list, as the flags are kept by position: the third edge reads flag 2.
    // Skipping an edge without raising the index would give the later edges the wrong flags.
    std::size_t index = 0;
    for (const ir::Edge &edge : outcome.graph->edge_list) {
      json.begin_object();
      json.key("from");
      // An edge runs from its `head` to its `tail` here, so `head` is the source.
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
    // front() needs at least one root, hence the test; only the first root is written as the
    // routine's tree.
    if (facts.roots().empty()) {
      no_tree();
    } else {
      const RegionNode *root = facts.roots().front();
      json.key("root");
      json.number(node_id(root));
      json.key("regions");
      json_output::write_regions(json, outcome, root);
      json.key("outline");
      json_output::write_outline(json, root);
    }
    json.key("unstructured_branches");
    // `analysis` is read only for a reported routine; with another status the array is empty, and
    // so is `fragments` below.
    if (outcome.status == OutcomeStatus::Reported)
      write_branches(json, outcome.analysis->unstructured_branches());
    else
      write_branches(json, {});
    json.key("fragments");
    json.begin_array();
    // Each fragment carries its own root, regions and outline, in the same form as the main tree.
    if (outcome.status == OutcomeStatus::Reported)
      for (const analysis::Fragment &fragment :
           outcome.analysis->all_fragments()) {
        json.begin_object();
        json.key("entry");
        json.number(node_id(fragment.entry));
        json.key("root");
        json.number(node_id(fragment.root));
        json.key("regions");
        json_output::write_regions(json, outcome, fragment.root);
        json.key("outline");
        json_output::write_outline(json, fragment.root);
        json.end_object();
      }
    json.end_array();
  }
};

} // namespace

// Leaves the object and the `routines` array open, so the output is complete JSON only after
// finish(). The brackets are written raw because they are opened and closed in different calls,
// each with its own JsonWriter.
JsonReport::JsonReport(std::ostream &out, const std::string &file) : out(out) {
  JsonWriter json(out);
  json.raw("{\"format\":3,\"tool\":{\"name\":\"structure\",\"version\":");
  json.string(STRUCTURE_VERSION);
  json.raw("},\"file\":");
  json.string(file);
  json.raw(",\"routines\":[");
}

void JsonReport::add_routine(const RoutineOutcome &outcome) {
  JsonWriter json(out);
  // The comma goes before a routine, not after it, so the last one needs no special care: the
  // first gets a bare line break, the later ones a comma and a line break.
  json.raw(any_routine ? ",\n" : "\n");
  any_routine = true;
  RoutineWriter(json, outcome).write();
}

// Uses no member of the report and writes no separator, so texts can be prepared apart from the
// document and appended later.
void JsonReport::write_routine_text(std::ostream &text,
                                    const RoutineOutcome &outcome) {
  JsonWriter json(text);
  RoutineWriter(json, outcome).write();
}

// Call it once for each routine text and append that text before the next call; a call with
// nothing appended would leave a comma without a value.
std::ostream &JsonReport::next_routine_text() {
  out << (any_routine ? ",\n" : "\n");
  any_routine = true;
  return out;
}

void JsonReport::finish(const std::string &error) {
  JsonWriter json(out);
  // Closes the array first, so a run without routines still gives a valid empty one. The `error`
  // key is written in any case.
  json.raw("\n],\"error\":");
  json.string_or_null(error);
  json.raw("}\n");
}

} // namespace structure

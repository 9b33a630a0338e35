// Writes the HTML page: the document's head with its style, the routines as
// one JSON array, the run's facts, and the script that renders them.
//
// Each routine is one line of the array, its name, address, status, error
// and counts first, so that the page reads the index from the heads of the
// lines and a routine's whole text only when it is opened.
//
// A routine is written compactly: blocks as arrays
// `[id, label, first, last, instruction count, on outline, instructions,
// callees, jump target unknown]`, the instructions of a block as one text of
// `ADDRESS\tTEXT` lines; regions as `[id, kind, name, parent, children]`
// in the region tree report's order; branches as `[from, to]`; the code view
// as in the JSON output. Counts for the index are written beside them so
// that the page lists routines without walking their code.
#include "HtmlReport.h"

#include "CodeFacts.h"
#include "Conditions.h"
#include "HtmlAssets.h"
#include "JsonParts.h"

#include <memory>
#include <sstream>
#include <vector>

namespace structure {

using analysis::CodeBlockList;
using analysis::CodeStatement;
using analysis::RegionNode;
using json_output::JsonWriter;

namespace {

/// How many loops, switches and gotos a code view has.
struct CodeCounts {
  uint64_t loops = 0;
  uint64_t switches = 0;
  uint64_t gotos = 0;
};

CodeCounts count_code(const CodeBlockList &statements) {
  CodeCounts counts;
  std::vector<const CodeBlockList *> work{&statements};
  while (!work.empty()) {
    const CodeBlockList *list = work.back();
    work.pop_back();
    for (const CodeStatement &s : *list) {
      if (s.kind == CodeStatement::While || s.kind == CodeStatement::DoWhile ||
          s.kind == CodeStatement::Loop)
        ++counts.loops;
      else if (s.kind == CodeStatement::Switch)
        ++counts.switches;
      else if (s.kind == CodeStatement::Goto)
        ++counts.gotos;
      push_inner_lists(s, work);
    }
  }
  return counts;
}

void write_pairs(JsonWriter &json,
                 const std::vector<analysis::BlockPair> &branches) {
  json.begin_array();
  for (const analysis::BlockPair &branch : branches) {
    json.begin_array();
    json.number(branch.first->id);
    json.number(branch.second->id);
    json.end_array();
  }
  json.end_array();
}

void write_regions(JsonWriter &json, const RegionNode *root) {
  json.begin_array();
  for (const RegionNode *region : regions_in_report_order(root)) {
    json.begin_array();
    json.number(node_id(region));
    json.string(region_kind_name(region->region_type));
    json.string(region->block->label);
    if (region->parent == nullptr)
      json.null();
    else
      json.number(node_id(region->parent));
    json.begin_array();
    for (const RegionNode *child : region->children)
      json.number(node_id(child));
    json.end_array();
    json.end_array();
    json.flush_now_and_then();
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
    counts();
    json.key("blocks");
    json.begin_array();
    std::unique_ptr<RoutineFacts> facts;
    if (outcome.graph != nullptr) {
      facts = std::make_unique<RoutineFacts>(outcome);
      for (const ir::BasicBlock &block : outcome.graph->block_list)
        if (facts->is_routine_block(block))
          write_block(block, facts->on_outline(block));
    }
    json.end_array();
    result(facts.get());
    json.key("code");
    if (outcome.code != nullptr)
      json_output::write_code(json, *outcome.code, outcome.facts);
    else
      json.null();
    json.end_object();
  }

private:
  JsonWriter &json;
  const RoutineOutcome &outcome;

  const analysis::StructuralAnalysis *finished() const {
    return outcome.status == OutcomeStatus::Reported ? outcome.analysis
                                                     : nullptr;
  }

  void counts() {
    uint64_t instructions = 0;
    uint64_t blocks = 0;
    if (outcome.graph != nullptr)
      for (const ir::BasicBlock &block : outcome.graph->block_list) {
        const BlockSpan &span = span_of(outcome, block.id);
        if (span.instruction_count == 0)
          continue;
        instructions += span.instruction_count;
        ++blocks;
      }
    const CodeCounts code = outcome.code != nullptr
                                ? count_code(outcome.code->statements)
                                : CodeCounts();
    uint64_t unstructured = 0;
    if (const analysis::StructuralAnalysis *analysis = finished())
      unstructured = analysis->unstructured_branches().size();
    uint64_t unresolved = 0;
    if (outcome.instructions != nullptr)
      unresolved = unresolved_jumps(*outcome.instructions).size();
    json.key("counts");
    json.begin_array();
    for (uint64_t count : {instructions, blocks, code.loops, code.switches,
                           code.gotos, unresolved, unstructured})
      json.number(count);
    json.end_array();
  }

  void write_block(const ir::BasicBlock &block, bool on_outline) {
    const BlockSpan &span = span_of(outcome, block.id);
    json.begin_array();
    json.number(block.id);
    json.string(block.label);
    json.string_or_null(span.first_address);
    json.string_or_null(span.last_address);
    json.number(span.instruction_count);
    json.number(on_outline ? 1 : 0);
    std::string lines;
    std::vector<std::string> callees;
    bool unknown_target = false;
    if (const InstructionFacts *facts = outcome.facts) {
      for (const RoutineInstruction *instruction :
           facts->instructions_of(block.id)) {
        if (!lines.empty())
          lines += '\n';
        lines += instruction->address_text;
        lines += '\t';
        lines += instruction->text;
      }
      callees = facts->callees(block.id);
      unknown_target = facts->ends_in_unresolved_jump(block.id);
    }
    json.string(lines);
    json.begin_array();
    for (const std::string &name : callees)
      json.string(name);
    json.end_array();
    json.number(unknown_target ? 1 : 0);
    json.end_array();
    json.flush_now_and_then();
  }

  /// The region trees, the unstructured branches and the indirect jumps
  /// left unresolved; `facts` is null without a graph.
  void result(const RoutineFacts *facts) {
    const analysis::StructuralAnalysis *analysis = finished();
    json.key("regions");
    if (facts != nullptr && !facts->roots().empty())
      write_regions(json, facts->roots().front());
    else
      json.null();
    json.key("fragments");
    json.begin_array();
    if (analysis != nullptr)
      for (const analysis::Fragment &fragment : analysis->all_fragments()) {
        json.begin_array();
        json.number(node_id(fragment.entry));
        write_regions(json, fragment.root);
        json.end_array();
      }
    json.end_array();
    json.key("unstructured");
    if (analysis != nullptr)
      write_pairs(json, analysis->unstructured_branches());
    else
      write_pairs(json, {});
    json.key("unresolved");
    json.begin_array();
    if (outcome.instructions != nullptr)
      for (const RoutineInstruction *jump :
           unresolved_jumps(*outcome.instructions)) {
        json.begin_array();
        json.string(jump->address_text);
        json.string(jump_operand_text(jump->text));
        json.end_array();
      }
    json.end_array();
  }
};

/// `text` with every `<` written `\u003c`; in JSON text a `<` stands only
/// inside strings, where the escape means the same.
std::string without_tag_openers(std::string text) {
  std::size_t at = text.find('<');
  if (at == std::string::npos)
    return text;
  std::string result;
  result.reserve(text.size() + 64);
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find('<', from)) {
    result.append(text, from, at - from);
    result += "\\u003c";
    from = at + 1;
  }
  result.append(text, from, std::string::npos);
  return result;
}

} // namespace

HtmlReport::HtmlReport(std::ostream &out, const std::string &file,
                       const std::string &version)
    : out(out), file(file), version(version) {
  out << html_assets::kPageHead << "<style>" << html_assets::kStyle
      << "</style>\n</head>\n<body>\n"
      << html_assets::kPageBody
      << "<script type=\"application/json\" id=\"routines\">[";
}

void HtmlReport::add_routine(const RoutineOutcome &outcome) {
  write_routine_text(next_routine_text(), outcome);
}

void HtmlReport::write_routine_text(std::ostream &text,
                                    const RoutineOutcome &outcome) {
  std::ostringstream json_text;
  {
    JsonWriter json(json_text);
    RoutineWriter(json, outcome).write();
  }
  text << without_tag_openers(json_text.str());
}

std::ostream &HtmlReport::next_routine_text() {
  out << (any_routine ? ",\n" : "\n");
  any_routine = true;
  return out;
}

void HtmlReport::finish(const std::string &error) {
  std::ostringstream run;
  {
    JsonWriter json(run);
    json.begin_object();
    json.key("file");
    json.string(file);
    json.key("format");
    json.string_or_null(format);
    json.key("version");
    json.string(version);
    json.key("error");
    json.string_or_null(error);
    json.end_object();
  }
  out << "\n]</script>\n<script type=\"application/json\" id=\"run\">"
      << without_tag_openers(run.str()) << "</script>\n<script>"
      << html_assets::kScript << "</script>\n</body>\n</html>\n";
}

} // namespace structure

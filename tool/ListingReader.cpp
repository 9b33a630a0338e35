// The listing reader: line reading with the length limit, the split of an
// instruction line into its fields, the checks that refuse malformed input,
// and the two passes that find the leaders and build blocks and edges.
#include "ListingReader.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxLineLength = 255;
constexpr std::size_t kMinInstructionLength = 13;
constexpr std::size_t kAddressColumn = 2;
constexpr std::size_t kLastColonColumn = 11;
constexpr std::size_t kMnemonicColumn = 12;
constexpr std::size_t kTargetColumn = 24;
const char *const kNotSeekable =
    "not a seekable file (the listing is read twice)";
const char *const kChanged = "the listing changed while it was read";

/// Jump mnemonics and their relation texts; the empty text marks the
/// unconditional jump.
using JumpRelations = std::map<std::string, std::string>;

JumpRelations make_jump_relations() {
  return {{"jb", "<"},   {"jbe", "<="}, {"jae", ">="}, {"ja", ">"},
          {"je", "=="},  {"jne", "!="}, {"jl", "<"},   {"jge", ">="},
          {"jle", "<="}, {"jg", ">"},   {"js", ">"},   {"jns", "<"},
          {"jmp", ""}};
}

/// `text` in single quotes, with control characters written as \xNN so that
/// a message stays one readable line.
std::string quoted(const std::string &text) {
  std::string result = "'";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      result += escape;
    } else {
      result += static_cast<char>(c);
    }
  }
  return result + "'";
}

enum class LineRead { Line, End, TooLong, Failed };

/// Reads one line without its line end into `line`. A carriage return right
/// before the line feed belongs to the line end; any other is kept. Stops
/// reading as soon as the line is known to be too long, so a huge line costs
/// no memory. `End` means no character was left.
LineRead read_line(std::istream &stream, std::string &line) {
  line.clear();
  bool read_any = false;
  char c;
  while (stream.get(c)) {
    read_any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      return line.size() > kMaxLineLength ? LineRead::TooLong : LineRead::Line;
    }
    // One character more than the limit may still be the carriage return of
    // the line end; a second one may not.
    if (line.size() > kMaxLineLength)
      return LineRead::TooLong;
    line.push_back(c);
  }
  if (stream.bad())
    return LineRead::Failed;
  if (!read_any)
    return LineRead::End;
  return line.size() > kMaxLineLength ? LineRead::TooLong : LineRead::Line;
}

/// The fields of one instruction line.
struct InstructionLine {
  std::string address;
  std::string mnemonic;
  /// The jump target; empty for other instructions.
  std::string operand;
  bool is_jump = false;
  bool is_unconditional_jump = false;
};

/// Whether a jump's target starts exactly at the target column: padding
/// spaces from the end of the mnemonic up to it, and no space at it.
bool target_starts_at_column(const std::string &line, std::size_t padding) {
  if (line.size() <= kTargetColumn || line[kTargetColumn] == ' ')
    return false;
  for (std::size_t column = padding; column < kTargetColumn; ++column)
    if (line[column] != ' ')
      return false;
  return true;
}

/// Splits `line` into `fields`; returns the reason when the line does not
/// have the layout of an instruction line, else the empty string.
std::string split_instruction(const std::string &line,
                              const JumpRelations &jump_relations,
                              InstructionLine &fields) {
  if (line.size() < kMinInstructionLength)
    return "instruction line too short (fewer than 13 characters)";
  std::size_t colon = line.find(':', kAddressColumn);
  if (colon == std::string::npos || colon > kLastColonColumn)
    return "no ':' ending the address in columns 3 to 11";
  if (colon == kAddressColumn)
    return "empty address (':' in column 2)";
  fields.address = line.substr(kAddressColumn, colon - kAddressColumn);

  std::size_t mnemonic_end = line.find(' ', kMnemonicColumn);
  if (mnemonic_end == std::string::npos)
    mnemonic_end = line.size();
  fields.mnemonic =
      line.substr(kMnemonicColumn, mnemonic_end - kMnemonicColumn);

  auto relation = jump_relations.find(fields.mnemonic);
  fields.is_jump = relation != jump_relations.end();
  fields.is_unconditional_jump = fields.is_jump && relation->second.empty();
  fields.operand.clear();
  if (!fields.is_jump)
    return std::string();
  if (!target_starts_at_column(line, mnemonic_end))
    return "jump target does not begin at column 24";
  fields.operand = line.substr(kTargetColumn);
  return std::string();
}

/// One call of `read_listing`: the working state of both passes.
class Reader {
public:
  Reader(std::istream &stream, ListingError *error, BlockSpanTable *spans)
      : stream(stream), error(error), spans(spans),
        jump_relations(make_jump_relations()) {}

  ir::ControlFlowGraph *read();

private:
  /// A pending edge's source and target addresses.
  using AddressPair = std::pair<std::string, std::string>;
  enum class BodyRead { Instruction, End, Refused };

  std::istream &stream;
  ListingError *error;
  BlockSpanTable *spans;
  const JumpRelations jump_relations;
  std::unique_ptr<ir::ControlFlowGraph> graph;

  unsigned long line_number = 0;
  unsigned long marker_line = 0;
  std::istream::pos_type body_start;
  std::string line;

  std::set<std::string> leaders;
  std::set<std::string> edge_addresses;
  std::vector<AddressPair> pending_edges;
  std::vector<ir::Edge::Type> pending_types;
  /// Line of each jump of `pending_edges`, for refusing its target.
  std::vector<unsigned long> jump_lines;
  /// Line of every address met in the current pass.
  std::map<std::string, unsigned long> address_lines;
  std::map<std::string, std::string> block_of_address;
  std::map<std::string, ir::BlockHandle> block_by_label;
  unsigned block_count = 0;

  bool refuse(unsigned long at_line, const std::string &what);
  bool refused_read(LineRead result);
  bool check_stream();
  bool skip_preamble();
  BodyRead next_instruction(InstructionLine &fields);
  bool first_pass();
  bool check_jump_targets();
  bool rewind_to_body();
  bool second_pass();
  void start_block(ir::BasicBlock &template_block, const std::string &address);
  bool block_labelled(const std::string &label, ir::BlockHandle &block);
  bool block_holding(const std::string &address, ir::BlockHandle &block);
  bool make_edges();
};

bool Reader::refuse(unsigned long at_line, const std::string &what) {
  if (error) {
    error->line = at_line;
    error->what = what;
  }
  return false;
}

/// Refuses a read that gave no usable line; true when it did.
bool Reader::refused_read(LineRead result) {
  switch (result) {
  case LineRead::Line:
  case LineRead::End:
    return false;
  case LineRead::TooLong:
    refuse(line_number, "line too long (more than 255 characters)");
    return true;
  case LineRead::Failed:
    refuse(0, "read error");
    return true;
  }
  return false;
}

/// The body is read twice, so the stream must tell and set its position.
bool Reader::check_stream() {
  if (!stream)
    return refuse(0, "read error");
  if (stream.tellg() == std::istream::pos_type(-1))
    return refuse(0, kNotSeekable);
  return true;
}

/// Reads up to and including the marker line and takes the position of the
/// body.
bool Reader::skip_preamble() {
  for (;;) {
    LineRead result = read_line(stream, line);
    if (result != LineRead::End)
      ++line_number;
    if (refused_read(result))
      return false;
    if (result == LineRead::End)
      return refuse(line_number == 0 ? 1 : line_number,
                    "no marker line (a line beginning with '_')");
    if (!line.empty() && line[0] == '_')
      break;
  }
  marker_line = line_number;
  // A marker line that ends the text without a line feed leaves the stream
  // at its end, where the position can only be taken once the state is
  // cleared; the body is then empty.
  if (stream.eof())
    stream.clear();
  body_start = stream.tellg();
  if (body_start == std::istream::pos_type(-1))
    return refuse(0, kNotSeekable);
  return true;
}

/// Reads the next body line and splits it; `End` at the empty line or the
/// end of the text. Refuses malformed lines and repeated addresses.
Reader::BodyRead Reader::next_instruction(InstructionLine &fields) {
  LineRead result = read_line(stream, line);
  if (result != LineRead::End)
    ++line_number;
  if (refused_read(result))
    return BodyRead::Refused;
  if (result == LineRead::End || line.empty())
    return BodyRead::End;
  std::string reason = split_instruction(line, jump_relations, fields);
  if (!reason.empty()) {
    refuse(line_number, reason);
    return BodyRead::Refused;
  }
  auto first = address_lines.emplace(fields.address, line_number);
  if (!first.second) {
    refuse(line_number, "address " + quoted(fields.address) +
                            " occurs twice (first on line " +
                            std::to_string(first.first->second) + ")");
    return BodyRead::Refused;
  }
  return BodyRead::Instruction;
}

/// Finds the leaders, the addresses that take part in edges and the branch
/// edges.
bool Reader::first_pass() {
  bool leader_pending = true;
  std::string open_conditional;
  InstructionLine fields;
  BodyRead result;
  while ((result = next_instruction(fields)) == BodyRead::Instruction) {
    if (leader_pending) {
      leader_pending = false;
      leaders.insert(fields.address);
      if (!open_conditional.empty()) {
        edge_addresses.insert(fields.address);
        open_conditional.clear();
      }
    }
    if (fields.is_jump) {
      edge_addresses.insert(fields.address);
      edge_addresses.insert(fields.operand);
      leaders.insert(fields.operand);
      pending_edges.emplace_back(fields.address, fields.operand);
      pending_types.push_back(ir::Edge::Branch);
      jump_lines.push_back(line_number);
      leader_pending = true;
      if (!fields.is_unconditional_jump)
        open_conditional = fields.address;
    }
  }
  if (result == BodyRead::Refused)
    return false;
  if (address_lines.empty())
    return refuse(line_number, "empty body (no instruction line after the "
                               "marker line)");
  return true;
}

/// Refuses the first jump, in listing order, whose target is not the address
/// of a body line.
bool Reader::check_jump_targets() {
  for (std::size_t i = 0; i < pending_edges.size(); ++i) {
    const std::string &target = pending_edges[i].second;
    if (address_lines.count(target) == 0)
      return refuse(jump_lines[i], "jump target " + quoted(target) +
                                       " is not the address of a body line");
  }
  return true;
}

bool Reader::rewind_to_body() {
  stream.clear();
  if (!stream.seekg(body_start))
    return refuse(0, kNotSeekable);
  line_number = marker_line;
  address_lines.clear();
  return true;
}

/// Appends the next block, beginning at `address`.
void Reader::start_block(ir::BasicBlock &template_block,
                         const std::string &address) {
  ++block_count;
  template_block.label = "B" + std::to_string(block_count);
  template_block.id = graph->allocate_id();
  ir::BlockHandle block = graph->add_block(template_block);
  if (spans) {
    if (spans->size() <= template_block.id)
      spans->resize(template_block.id + 1);
    (*spans)[template_block.id].first_address = address;
  }
  block_by_label.emplace(template_block.label, block);
  block_of_address.emplace(address, template_block.label);
}

/// Makes the blocks, records the block of every address that takes part in
/// an edge, and adds the fall-through edges to the pending ones.
bool Reader::second_pass() {
  bool after_unconditional = false;
  std::string previous_address;
  ir::BasicBlock template_block("", 0, {});
  InstructionLine fields;
  BodyRead result;
  while ((result = next_instruction(fields)) == BodyRead::Instruction) {
    if (leaders.count(fields.address)) {
      if (!after_unconditional && !previous_address.empty()) {
        pending_edges.emplace_back(previous_address, fields.address);
        pending_types.push_back(ir::Edge::FallThrough);
        block_of_address.emplace(previous_address, template_block.label);
      }
      start_block(template_block, fields.address);
    } else if (edge_addresses.count(fields.address)) {
      block_of_address.emplace(fields.address,
                               "B" + std::to_string(block_count));
    }
    after_unconditional = fields.is_unconditional_jump;
    previous_address = fields.address;
    if (spans && !spans->empty()) {
      BlockSpan &span = spans->back();
      span.last_address = fields.address;
      ++span.instruction_count;
    }
  }
  if (result == BodyRead::Refused)
    return false;
  if (block_count == 0)
    return refuse(0, kChanged);
  return true;
}

/// The block named `label`. Like `block_holding`, fails only when the two
/// passes saw different text, which would otherwise leave an edge without an
/// end.
bool Reader::block_labelled(const std::string &label, ir::BlockHandle &block) {
  auto found = block_by_label.find(label);
  if (found == block_by_label.end())
    return refuse(0, kChanged);
  block = found->second;
  return true;
}

/// The block that holds the line at `address`.
bool Reader::block_holding(const std::string &address, ir::BlockHandle &block) {
  auto label = block_of_address.find(address);
  if (label == block_of_address.end())
    return refuse(0, kChanged);
  return block_labelled(label->second, block);
}

bool Reader::make_edges() {
  // Resolve every end before adding anything, so that a refusal leaves no
  // half-built edge list behind.
  ir::BlockHandle first, last;
  if (!block_labelled("B1", first) ||
      !block_labelled("B" + std::to_string(block_count), last))
    return false;
  std::vector<ir::Edge> edges;
  edges.emplace_back(graph->entry_block(), first, ir::Edge::FallThrough);
  edges.emplace_back(last, graph->exit_block(), ir::Edge::FallThrough);
  for (std::size_t i = 0; i < pending_edges.size(); ++i) {
    ir::BlockHandle head, tail;
    if (!block_holding(pending_edges[i].first, head) ||
        !block_holding(pending_edges[i].second, tail))
      return false;
    edges.emplace_back(head, tail, pending_types[i]);
  }
  for (const ir::Edge &edge : edges)
    graph->add_edge(edge);
  return true;
}

ir::ControlFlowGraph *Reader::read() {
  graph = std::make_unique<ir::ControlFlowGraph>();
  if (!check_stream() || !skip_preamble() || !first_pass() ||
      !check_jump_targets() || !rewind_to_body() || !second_pass() ||
      !make_edges())
    return nullptr;
  return graph.release();
}

} // namespace

ir::ControlFlowGraph *read_listing(std::istream &stream, ListingError *error,
                                   BlockSpanTable *spans) {
  if (spans)
    spans->clear();
  ir::ControlFlowGraph *graph = Reader(stream, error, spans).read();
  if (!graph && spans)
    spans->clear();
  return graph;
}

std::string format_listing_error(const std::string &file,
                                 const ListingError &error) {
  if (error.line == 0)
    return "structure: cannot read '" + file + "': " + error.what;
  return file + ":" + std::to_string(error.line) + ": error: " + error.what;
}

// The listing reader in four steps, each deciding one thing: where the body
// begins (the marker line), what each body line says (one scan of the
// stream, splitting every line into its fields), where blocks begin (the
// leaders, once every jump target is known), and the graph's blocks and
// edges in their fixed order.
//
// The stream is read once and never sought: a body line is kept as its
// address text and, for a jump, its target text; nothing else of it is held.
#include "ListingReader.h"

#include "InputLimits.h"
#include "ListingAddresses.h"
#include "ListingLines.h"
#include "PrintableText.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace structure {

namespace {

constexpr std::size_t kMinInstructionLength = 13;
constexpr std::size_t kAddressColumn = 2;
constexpr std::size_t kLastColonColumn = 11;
constexpr std::size_t kMnemonicColumn = 12;
constexpr std::size_t kTargetColumn = 24;

/// `text` in single quotes, with control characters written as \xNN so that
/// a message stays one readable line.
std::string quoted(std::string_view text) {
  return "'" + printable_text(text) + "'";
}

bool refuse(ListingError &error, unsigned long line, std::string what) {
  error.line = line;
  error.what = std::move(what);
  return false;
}

// ---------------------------------------------------------------------------
// What one instruction line says.

enum class JumpKind : uint8_t { None, Conditional, Unconditional };

/// The jump mnemonics: `jmp` and the twelve conditional ones.
JumpKind jump_kind(std::string_view mnemonic) {
  static const char *const kConditional[] = {"jb",  "jbe", "jae", "ja",
                                             "je",  "jne", "jl",  "jge",
                                             "jle", "jg",  "js",  "jns"};
  if (mnemonic.size() < 2 || mnemonic.size() > 3 || mnemonic[0] != 'j')
    return JumpKind::None;
  if (mnemonic == "jmp")
    return JumpKind::Unconditional;
  for (const char *name : kConditional)
    if (mnemonic == name)
      return JumpKind::Conditional;
  return JumpKind::None;
}

/// The fields of one instruction line, as views into the line.
struct InstructionLine {
  std::string_view address;
  /// The jump target; empty for other instructions.
  std::string_view operand;
  JumpKind kind = JumpKind::None;
};

/// Whether a jump's target starts exactly at the target column: padding
/// spaces from the end of the mnemonic up to it, and no space at it.
bool target_starts_at_column(std::string_view line, std::size_t padding) {
  if (line.size() <= kTargetColumn || line[kTargetColumn] == ' ')
    return false;
  for (std::size_t column = padding; column < kTargetColumn; ++column)
    if (line[column] != ' ')
      return false;
  return true;
}

/// Splits `line` into `fields`; returns the reason when the line does not
/// have the layout of an instruction line, else null.
const char *split_instruction(std::string_view line, InstructionLine &fields) {
  if (line.size() < kMinInstructionLength)
    return "instruction line too short (fewer than 13 characters)";
  const std::size_t colon = line.find(':', kAddressColumn);
  if (colon == std::string_view::npos || colon > kLastColonColumn)
    return "no ':' ending the address in columns 3 to 11";
  if (colon == kAddressColumn)
    return "empty address (':' in column 2)";
  fields.address = line.substr(kAddressColumn, colon - kAddressColumn);

  std::size_t mnemonic_end = line.find(' ', kMnemonicColumn);
  if (mnemonic_end == std::string_view::npos)
    mnemonic_end = line.size();
  fields.kind =
      jump_kind(line.substr(kMnemonicColumn, mnemonic_end - kMnemonicColumn));
  fields.operand = std::string_view();
  if (fields.kind == JumpKind::None)
    return nullptr;
  if (!target_starts_at_column(line, mnemonic_end))
    return "jump target does not begin at column 24";
  fields.operand = line.substr(kTargetColumn);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Where the body begins.

/// Refuses a read that gave no usable line; true when it did.
bool refused_read(LineRead result, unsigned long line, ListingError &error) {
  switch (result) {
  case LineRead::Line:
  case LineRead::End:
    return false;
  case LineRead::TooLong:
    refuse(error, line, "line too long (more than 255 characters)");
    return true;
  case LineRead::Failed:
    refuse(error, 0, "read error");
    return true;
  }
  return false;
}

/// Reads up to and including the marker line, the first line that begins
/// with "_", which must begin within the first `kMaxPrefixBytes`
/// characters. Fills `name` with the marker's text up to its first ":".
bool find_marker(ListingLines &lines, std::string &name, ListingError &error) {
  std::string_view line;
  for (;;) {
    const LineRead result = lines.next(line);
    if (refused_read(result, lines.line_number(), error))
      return false;
    if (result == LineRead::End)
      return refuse(error, lines.line_number() == 0 ? 1 : lines.line_number(),
                    "no marker line (a line beginning with '_')");
    if (!line.empty() && line[0] == '_')
      break;
    if (lines.offset() > kMaxPrefixBytes)
      return refuse(error, lines.line_number(),
                    "no marker line (a line beginning with '_') in the first " +
                        size_text(kMaxPrefixBytes));
  }
  name.assign(line.data(), line.substr(0, line.find(':')).size());
  return true;
}

// ---------------------------------------------------------------------------
// What the body lines say.

/// One jump of the body: its line (counted from 0 in the body) and its
/// target text in `ListingBody::targets`.
struct Jump {
  uint32_t line;
  uint32_t target_start;
  uint32_t target_end;
};

/// The body as far as the graph needs it.
struct ListingBody {
  /// The listing's line number of the first body line.
  unsigned long first_line = 0;
  ListingAddresses addresses;
  /// Per body line, the kind of jump it ends with.
  std::vector<JumpKind> kinds;
  std::vector<Jump> jumps;
  std::string targets;

  uint32_t size() const { return addresses.size(); }
  std::string_view target_of(const Jump &jump) const {
    return std::string_view(targets).substr(
        jump.target_start, jump.target_end - jump.target_start);
  }
};

/// Reads the body lines up to the first empty line or the end of the text,
/// in one scan; refuses the first line at fault in listing order.
class BodyScan {
public:
  BodyScan(ListingLines &lines, ListingDetails &details, ListingBody &body)
      : lines(lines), details(details), body(body), start(lines.offset()) {
    body.first_line = lines.line_number() + 1;
  }

  bool read(ListingError &error);

private:
  ListingLines &lines;
  ListingDetails &details;
  ListingBody &body;
  uint64_t start;

  bool record(std::string_view line, ListingError &error);
  void keep_instruction(std::string_view line, std::string_view address);
  bool check_repeats(bool stopped, const ListingError &stop,
                     ListingError &error) const;
};

/// Takes one instruction line into the body.
bool BodyScan::record(std::string_view line, ListingError &error) {
  const unsigned long number = lines.line_number();
  if (lines.offset() - start > kMaxRoutineBytes)
    return refuse(error, number,
                  "routine " + quoted(details.name) + " is larger than " +
                      size_text(kMaxRoutineBytes));
  if (body.size() == kMaxRoutineInstructions)
    return refuse(error, number,
                  "routine " + quoted(details.name) + " has more than " +
                      std::to_string(kMaxRoutineInstructions) +
                      " instructions");
  InstructionLine fields;
  if (const char *reason = split_instruction(line, fields))
    return refuse(error, number, reason);
  if (!body.addresses.append(fields.address))
    return refuse(error, number,
                  "address " + quoted(fields.address) +
                      " occurs twice (first on line " +
                      std::to_string(number - 1) + ")");
  body.kinds.push_back(fields.kind);
  if (details.want_instructions)
    keep_instruction(line, fields.address);
  if (fields.kind != JumpKind::None) {
    const uint32_t target_start = static_cast<uint32_t>(body.targets.size());
    body.targets.append(fields.operand.data(), fields.operand.size());
    body.jumps.push_back({body.size() - 1, target_start,
                          static_cast<uint32_t>(body.targets.size())});
  }
  return true;
}

/// Keeps the body line `line`, whose address is `address`, as an
/// instruction: the mnemonic and, after one space, the rest of the line from
/// its first character that is no space.
void BodyScan::keep_instruction(std::string_view line,
                                std::string_view address) {
  // A carriage return that ends the text ends the line too, as far as the
  // instruction's text goes.
  if (!lines.line_fed() && !line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  RoutineInstruction instruction;
  instruction.address_text.assign(address.data(), address.size());
  std::size_t end = line.find(' ', kMnemonicColumn);
  if (end == std::string_view::npos)
    end = line.size();
  instruction.text.assign(line.substr(kMnemonicColumn, end - kMnemonicColumn));
  const std::size_t operands = line.find_first_not_of(' ', end);
  if (operands != std::string_view::npos) {
    instruction.text += ' ';
    instruction.text.append(line.substr(operands));
  }
  details.instructions.push_back(std::move(instruction));
}

/// A repeated address found only once the whole body is known (addresses
/// out of order) wins over the refusal that stopped the scan: every line
/// taken into the body comes before the line that stopped it.
bool BodyScan::check_repeats(bool stopped, const ListingError &stop,
                             ListingError &error) const {
  uint32_t line = 0, earlier = 0;
  if (body.addresses.first_repeat(line, earlier))
    return refuse(error, body.first_line + line,
                  "address " + quoted(body.addresses.text_of(line)) +
                      " occurs twice (first on line " +
                      std::to_string(body.first_line + earlier) + ")");
  if (stopped) {
    error = stop;
    return false;
  }
  return true;
}

bool BodyScan::read(ListingError &error) {
  ListingError stop;
  bool stopped = false;
  std::string_view line;
  for (;;) {
    const LineRead result = lines.next(line);
    if (refused_read(result, lines.line_number(), stop)) {
      stopped = true;
      break;
    }
    if (result == LineRead::End || line.empty())
      break;
    if (!record(line, stop)) {
      stopped = true;
      break;
    }
  }
  body.addresses.finish();
  if (!check_repeats(stopped, stop, error))
    return false;
  if (body.size() == 0)
    return refuse(error, lines.line_number(),
                  "empty body (no instruction line after the marker line)");
  return true;
}

// ---------------------------------------------------------------------------
// Where blocks begin.

/// The blocks of the body: block k (from 1) runs from its leader up to the
/// line before the next leader.
struct BlockLayout {
  /// Per body line, the number of the block that holds it.
  std::vector<uint32_t> block_of_line;
  /// Per body line, whether it begins a block.
  std::vector<char> leaders;
  /// Per jump, in listing order, the body line it targets.
  std::vector<uint32_t> target_lines;
  uint32_t block_count = 0;
};

/// Leaders are the first body line, every line after a jump and every jump
/// target. Refuses the first jump, in listing order, whose target is not the
/// address of a body line.
bool lay_out_blocks(const ListingBody &body, BlockLayout &layout,
                    ListingError &error) {
  const uint32_t count = body.size();
  layout.leaders.assign(count, 0);
  layout.leaders[0] = 1;
  layout.target_lines.reserve(body.jumps.size());
  for (const Jump &jump : body.jumps) {
    const std::string_view target = body.target_of(jump);
    const uint32_t line = body.addresses.line_of(target, jump.line);
    if (line == ListingAddresses::kAbsent)
      return refuse(error, body.first_line + jump.line,
                    "jump target " + quoted(target) +
                        " is not the address of a body line");
    layout.target_lines.push_back(line);
    layout.leaders[line] = 1;
    if (jump.line + 1 < count)
      layout.leaders[jump.line + 1] = 1;
  }
  layout.block_of_line.resize(count);
  uint32_t block = 0;
  for (uint32_t line = 0; line < count; ++line) {
    block += layout.leaders[line];
    layout.block_of_line[line] = block;
  }
  layout.block_count = block;
  return true;
}

// ---------------------------------------------------------------------------
// The graph.

/// Adds the blocks B1, B2, ... in listing order, then the edges: entry to
/// B1, the last block to exit, the branch edges in the listing order of
/// their jumps, then the fall-through edges in the listing order of the
/// blocks they enter.
std::unique_ptr<ir::ControlFlowGraph> assemble_graph(const ListingBody &body,
                                                     const BlockLayout &layout,
                                                     BlockSpanTable *spans) {
  auto graph = std::make_unique<ir::ControlFlowGraph>();
  std::vector<ir::BlockHandle> blocks;
  blocks.reserve(layout.block_count);
  ir::BasicBlock template_block("", 0, {});
  for (uint32_t block = 1; block <= layout.block_count; ++block) {
    template_block.label = "B" + std::to_string(block);
    template_block.id = graph->allocate_id();
    blocks.push_back(graph->add_block(template_block));
  }
  if (spans) {
    spans->assign(layout.block_count + 2, BlockSpan());
    for (uint32_t line = 0; line < body.size(); ++line) {
      BlockSpan &span = (*spans)[blocks[layout.block_of_line[line] - 1]->id];
      if (layout.leaders[line])
        span.first_address = std::string(body.addresses.text_of(line));
      ++span.instruction_count;
      if (line + 1 == body.size() || layout.leaders[line + 1])
        span.last_address = std::string(body.addresses.text_of(line));
    }
  }

  auto block_holding = [&](uint32_t line) {
    return blocks[layout.block_of_line[line] - 1];
  };
  graph->add_edge(
      ir::Edge(graph->entry_block(), blocks.front(), ir::Edge::FallThrough));
  graph->add_edge(
      ir::Edge(blocks.back(), graph->exit_block(), ir::Edge::FallThrough));
  for (std::size_t i = 0; i < body.jumps.size(); ++i)
    graph->add_edge(ir::Edge(block_holding(body.jumps[i].line),
                             block_holding(layout.target_lines[i]),
                             ir::Edge::Branch));
  for (uint32_t line = 1; line < body.size(); ++line)
    if (layout.leaders[line] && body.kinds[line - 1] != JumpKind::Unconditional)
      graph->add_edge(ir::Edge(block_holding(line - 1), block_holding(line),
                               ir::Edge::FallThrough));
  return graph;
}

} // namespace

std::unique_ptr<ir::ControlFlowGraph> read_listing(std::istream &stream,
                                                   ListingError *error,
                                                   ListingDetails &details) {
  details.spans.clear();
  details.name.clear();
  details.instructions.clear();
  ListingError refusal;
  if (!stream) {
    if (error)
      *error = ListingError{0, "read error"};
    return nullptr;
  }
  ListingLines lines(stream);
  ListingBody body;
  BlockLayout layout;
  if (!find_marker(lines, details.name, refusal) ||
      !BodyScan(lines, details, body).read(refusal) ||
      !lay_out_blocks(body, layout, refusal)) {
    if (error)
      *error = std::move(refusal);
    details.name.clear();
    details.instructions.clear();
    return nullptr;
  }
  return assemble_graph(body, layout, &details.spans);
}

std::unique_ptr<ir::ControlFlowGraph>
read_listing(std::istream &stream, ListingError *error, BlockSpanTable *spans) {
  ListingDetails details;
  std::unique_ptr<ir::ControlFlowGraph> graph =
      read_listing(stream, error, details);
  if (spans)
    spans->swap(details.spans);
  return graph;
}

std::string format_listing_error(const std::string &file,
                                 const ListingError &error) {
  const std::string shown = printable_text(file);
  if (error.line == 0)
    return "structure: cannot read '" + shown + "': " + error.what;
  return shown + ":" + std::to_string(error.line) + ": error: " + error.what;
}

std::vector<RoutineInstruction>
read_listing_instructions(std::istream &stream) {
  ListingDetails details;
  details.want_instructions = true;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      read_listing(stream, nullptr, details));
  return std::move(details.instructions);
}

} // namespace structure

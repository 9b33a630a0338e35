// The listing reader: line reading in large blocks with the length limit, the
// split of an instruction line into its fields, the checks that refuse
// malformed input, and the two passes that find the leaders and build blocks
// and edges.
//
// Addresses are kept in tables of their own (one per pass) that hash the
// address text; the tables only answer lookups, and blocks and edges are made
// in listing order, so nothing depends on the hashing.
#include "ListingReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxLineLength = 255;
constexpr std::size_t kMinInstructionLength = 13;
constexpr std::size_t kAddressColumn = 2;
constexpr std::size_t kLastColonColumn = 11;
constexpr std::size_t kMnemonicColumn = 12;
constexpr std::size_t kTargetColumn = 24;
constexpr std::size_t kReadBlockSize = std::size_t(1) << 16;
const char *const kNotSeekable =
    "not a seekable file (the listing is read twice)";
const char *const kChanged = "the listing changed while it was read";

/// `text` in single quotes, with control characters written as \xNN so that
/// a message stays one readable line.
std::string quoted(std::string_view text) {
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

/// Lines of a stream, read in large blocks. A line is handed out as a view
/// into the block buffer, valid until the next call.
class LineSource {
public:
  explicit LineSource(std::istream &stream)
      : stream(stream), buffer(kReadBlockSize) {}

  /// Reads one line without its line end into `line`. A carriage return
  /// right before the line feed belongs to the line end; any other is kept.
  /// A line is known to be too long once 257 characters hold no line feed,
  /// so a huge line costs no memory. `End` means no character was left;
  /// `Failed` that the stream broke before the line was complete.
  LineRead next(std::string_view &line);
  /// Forgets what was buffered, after the stream was repositioned.
  void restart() {
    begin = end = 0;
    exhausted = false;
    failed = false;
    consumed = 0;
  }
  /// Characters handed out so far (line ends included) since the start or
  /// the last `restart`.
  std::streamoff offset() const { return consumed; }

private:
  std::istream &stream;
  std::vector<char> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool exhausted = false;
  bool failed = false;
  std::streamoff consumed = 0;

  void refill();
  LineRead take(std::size_t length, std::size_t skip, std::string_view &line);
};

void LineSource::refill() {
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  stream.read(buffer.data() + end,
              static_cast<std::streamsize>(buffer.size() - end));
  const std::size_t got = static_cast<std::size_t>(stream.gcount());
  end += got;
  if (stream.bad())
    failed = true;
  if (got == 0 || !stream)
    exhausted = true;
}

LineRead LineSource::take(std::size_t length, std::size_t skip,
                          std::string_view &line) {
  line = std::string_view(buffer.data() + begin, length);
  begin += length + skip;
  consumed += static_cast<std::streamoff>(length + skip);
  return length > kMaxLineLength ? LineRead::TooLong : LineRead::Line;
}

LineRead LineSource::next(std::string_view &line) {
  // The most a line can hold before its fate is known: the limit, one
  // character that may be the carriage return of the line end, and one more.
  constexpr std::size_t kDecisive = kMaxLineLength + 2;
  for (;;) {
    const std::size_t available = end - begin;
    const std::size_t scan = available < kDecisive ? available : kDecisive;
    const char *start = buffer.data() + begin;
    const void *feed = std::memchr(start, '\n', scan);
    if (feed != nullptr) {
      std::size_t length = static_cast<const char *>(feed) - start;
      const std::size_t full = length + 1;
      if (length > 0 && start[length - 1] == '\r')
        --length;
      return take(length, full - length, line);
    }
    if (available >= kDecisive)
      return LineRead::TooLong;
    if (!exhausted) {
      refill();
      continue;
    }
    if (failed)
      return LineRead::Failed;
    if (available == 0)
      return LineRead::End;
    return take(available, 0, line);
  }
}

/// 64-bit FNV-1a of `text`, mixed: the same value on every run and every
/// machine.
uint64_t text_hash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Mix the high bits into the low ones, which pick the slot.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

/// A set of address texts, numbered 0, 1, ... in insertion order, with an
/// owned copy of every text. A slot holds the upper half of its text's hash
/// beside the number, so that a probe reads the texts only on a likely match.
class AddressTable {
public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  /// The number of `text`, or `kAbsent`.
  uint32_t find(std::string_view text) const {
    if (slots.empty())
      return kAbsent;
    const uint64_t hash = text_hash(text);
    for (std::size_t at = hash & (slots.size() - 1);;
         at = (at + 1) & (slots.size() - 1)) {
      const uint64_t slot = slots[at];
      if (slot == 0)
        return kAbsent;
      if (slot_matches(slot, hash, text))
        return slot_number(slot);
    }
  }
  /// Adds `text` unless present; its number and whether it was added.
  std::pair<uint32_t, bool> insert(std::string_view text) {
    if ((entries.size() + 1) * 2 > slots.size())
      grow();
    const uint64_t hash = text_hash(text);
    std::size_t at = hash & (slots.size() - 1);
    for (;; at = (at + 1) & (slots.size() - 1)) {
      const uint64_t slot = slots[at];
      if (slot == 0)
        break;
      if (slot_matches(slot, hash, text))
        return {slot_number(slot), false};
    }
    const uint32_t number = static_cast<uint32_t>(entries.size());
    entries.push_back({hash, texts.size(), text.size()});
    texts.append(text.data(), text.size());
    slots[at] = make_slot(hash, number);
    return {number, true};
  }
  std::string_view text_of(uint32_t number) const {
    const Entry &entry = entries[number];
    return std::string_view(texts).substr(entry.offset, entry.length);
  }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  void clear() {
    entries.clear();
    slots.clear();
    texts.clear();
  }

private:
  struct Entry {
    uint64_t hash;
    std::size_t offset;
    std::size_t length;
  };
  std::vector<Entry> entries;
  /// Empty (0), or the hash's upper half and the number plus one.
  std::vector<uint64_t> slots;
  std::string texts;

  static uint64_t make_slot(uint64_t hash, uint32_t number) {
    return (hash & 0xffffffff00000000ull) | (uint64_t(number) + 1);
  }
  static uint32_t slot_number(uint64_t slot) {
    return static_cast<uint32_t>(slot & 0xffffffffull) - 1;
  }
  bool slot_matches(uint64_t slot, uint64_t hash, std::string_view text) const {
    return (slot >> 32) == (hash >> 32) && text_of(slot_number(slot)) == text;
  }
  void grow() {
    std::vector<uint64_t> larger(slots.empty() ? 64 : slots.size() * 2, 0);
    for (uint32_t number = 0; number < entries.size(); ++number) {
      std::size_t at = entries[number].hash & (larger.size() - 1);
      while (larger[at] != 0)
        at = (at + 1) & (larger.size() - 1);
      larger[at] = make_slot(entries[number].hash, number);
    }
    slots.swap(larger);
  }
};

enum class JumpKind { None, Conditional, Unconditional };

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
  std::string_view mnemonic;
  /// The jump target; empty for other instructions.
  std::string_view operand;
  bool is_jump = false;
  bool is_unconditional_jump = false;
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
  std::size_t colon = line.find(':', kAddressColumn);
  if (colon == std::string_view::npos || colon > kLastColonColumn)
    return "no ':' ending the address in columns 3 to 11";
  if (colon == kAddressColumn)
    return "empty address (':' in column 2)";
  fields.address = line.substr(kAddressColumn, colon - kAddressColumn);

  std::size_t mnemonic_end = line.find(' ', kMnemonicColumn);
  if (mnemonic_end == std::string_view::npos)
    mnemonic_end = line.size();
  fields.mnemonic =
      line.substr(kMnemonicColumn, mnemonic_end - kMnemonicColumn);

  const JumpKind kind = jump_kind(fields.mnemonic);
  fields.is_jump = kind != JumpKind::None;
  fields.is_unconditional_jump = kind == JumpKind::Unconditional;
  fields.operand = std::string_view();
  if (!fields.is_jump)
    return nullptr;
  if (!target_starts_at_column(line, mnemonic_end))
    return "jump target does not begin at column 24";
  fields.operand = line.substr(kTargetColumn);
  return nullptr;
}

/// One call of `read_listing`: the working state of both passes.
class Reader {
public:
  Reader(std::istream &stream, ListingError *error, BlockSpanTable *spans)
      : stream(stream), source(stream), error(error), spans(spans) {}

  ir::ControlFlowGraph *read();

private:
  enum class BodyRead { Instruction, End, Refused };
  /// Block number meaning "no block recorded"; 0 stands for a label no block
  /// has (what a changed listing can lead to).
  static constexpr int64_t kNoBlock = -1;

  std::istream &stream;
  LineSource source;
  ListingError *error;
  BlockSpanTable *spans;
  std::unique_ptr<ir::ControlFlowGraph> graph;

  unsigned long line_number = 0;
  unsigned long marker_line = 0;
  std::istream::pos_type body_start;
  std::string_view line;

  /// Every address of the current pass, with the line it is on.
  AddressTable addresses;
  std::vector<unsigned long> address_lines;
  /// The second pass sees the first pass's lines again as long as the
  /// listing did not change: while `repeating`, its first `repeated`
  /// addresses are those of the first pass, with the same numbers, and
  /// `addresses` stays empty.
  bool repeating = false;
  uint32_t repeated = 0;

  // First pass, indexed by address number: whether the address starts a
  // block and whether it takes part in an edge.
  AddressTable first_addresses;
  std::vector<unsigned long> first_address_lines;
  std::vector<char> leaders;
  std::vector<char> edge_addresses;
  /// Every jump target as written. Per jump, in listing order: its target
  /// (a number in `jump_targets`, after `check_jump_targets` a first-pass
  /// address number), its own address and its line.
  AddressTable jump_targets;
  std::vector<uint32_t> jump_target_of;
  std::vector<uint32_t> jump_source_of;
  std::vector<unsigned long> jump_lines;

  // Second pass, indexed by its address number: the block number recorded
  // for the address, or `kNoBlock`.
  std::vector<int64_t> block_of_address;
  /// Fall-through edges as second-pass address numbers.
  std::vector<std::pair<uint32_t, uint32_t>> fall_through_edges;
  std::vector<ir::BlockHandle> blocks; // block number k at index k - 1
  unsigned block_count = 0;

  bool refuse(unsigned long at_line, const std::string &what);
  bool refused_read(LineRead result);
  bool check_stream();
  bool skip_preamble();
  BodyRead next_instruction(InstructionLine &fields, uint32_t &number);
  bool first_pass();
  bool check_jump_targets();
  bool rewind_to_body();
  bool second_pass();
  void start_block(ir::BasicBlock &template_block, uint32_t address,
                   std::string_view text);
  void record_block(uint32_t address, int64_t block);
  bool block_numbered(int64_t number, ir::BlockHandle &block);
  void stop_repeating();
  uint32_t second_number_of_first(uint32_t first) const;
  bool block_holding(uint32_t address, ir::BlockHandle &block);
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
  body_start = stream.tellg();
  if (body_start == std::istream::pos_type(-1))
    return refuse(0, kNotSeekable);
  return true;
}

/// Reads up to and including the marker line and takes the position of the
/// body.
bool Reader::skip_preamble() {
  const std::istream::pos_type start = body_start;
  for (;;) {
    LineRead result = source.next(line);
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
  body_start = start + source.offset();
  return true;
}

/// Reads the next body line and splits it; `End` at the empty line or the
/// end of the text. Refuses malformed lines and repeated addresses. `number`
/// is the address's number in this pass.
Reader::BodyRead Reader::next_instruction(InstructionLine &fields,
                                          uint32_t &number) {
  LineRead result = source.next(line);
  if (result != LineRead::End)
    ++line_number;
  if (refused_read(result))
    return BodyRead::Refused;
  if (result == LineRead::End || line.empty())
    return BodyRead::End;
  if (const char *reason = split_instruction(line, fields)) {
    refuse(line_number, reason);
    return BodyRead::Refused;
  }
  if (repeating) {
    if (repeated < first_addresses.size() &&
        first_addresses.text_of(repeated) == fields.address) {
      number = repeated++;
      return BodyRead::Instruction;
    }
    stop_repeating();
  }
  auto [at, added] = addresses.insert(fields.address);
  if (!added) {
    refuse(line_number, "address " + quoted(fields.address) +
                            " occurs twice (first on line " +
                            std::to_string(address_lines[at]) + ")");
    return BodyRead::Refused;
  }
  address_lines.push_back(line_number);
  number = at;
  return BodyRead::Instruction;
}

/// Finds the leaders, the addresses that take part in edges and the branch
/// edges.
bool Reader::first_pass() {
  bool leader_pending = true;
  bool open_conditional = false;
  InstructionLine fields;
  uint32_t number = 0;
  BodyRead result;
  while ((result = next_instruction(fields, number)) == BodyRead::Instruction) {
    leaders.push_back(0);
    edge_addresses.push_back(0);
    if (leader_pending) {
      leader_pending = false;
      leaders[number] = 1;
      if (open_conditional) {
        edge_addresses[number] = 1;
        open_conditional = false;
      }
    }
    if (fields.is_jump) {
      edge_addresses[number] = 1;
      jump_source_of.push_back(number);
      jump_target_of.push_back(jump_targets.insert(fields.operand).first);
      jump_lines.push_back(line_number);
      leader_pending = true;
      if (!fields.is_unconditional_jump)
        open_conditional = true;
    }
  }
  if (result == BodyRead::Refused)
    return false;
  if (addresses.empty())
    return refuse(line_number, "empty body (no instruction line after the "
                               "marker line)");
  return true;
}

/// Refuses the first jump, in listing order, whose target is not the address
/// of a body line; marks the targets as leaders and edge addresses and turns
/// them into address numbers.
bool Reader::check_jump_targets() {
  std::vector<uint32_t> target_address(jump_targets.size());
  for (uint32_t t = 0; t < jump_targets.size(); ++t)
    target_address[t] = addresses.find(jump_targets.text_of(t));
  for (std::size_t i = 0; i < jump_target_of.size(); ++i) {
    const uint32_t target = target_address[jump_target_of[i]];
    if (target == AddressTable::kAbsent)
      return refuse(jump_lines[i],
                    "jump target " +
                        quoted(jump_targets.text_of(jump_target_of[i])) +
                        " is not the address of a body line");
    jump_target_of[i] = target;
    leaders[target] = 1;
    edge_addresses[target] = 1;
  }
  return true;
}

bool Reader::rewind_to_body() {
  stream.clear();
  if (!stream.seekg(body_start))
    return refuse(0, kNotSeekable);
  source.restart();
  line_number = marker_line;
  first_addresses.clear();
  std::swap(first_addresses, addresses);
  first_address_lines.clear();
  std::swap(first_address_lines, address_lines);
  repeating = true;
  repeated = 0;
  return true;
}

/// The second pass met a line that differs from the first pass: from now on
/// its addresses are kept in `addresses`, starting with the repeated ones.
void Reader::stop_repeating() {
  repeating = false;
  for (uint32_t i = 0; i < repeated; ++i) {
    addresses.insert(first_addresses.text_of(i));
    address_lines.push_back(first_address_lines[i]);
  }
}

/// The second-pass number of the first-pass address `first`, or `kAbsent`.
uint32_t Reader::second_number_of_first(uint32_t first) const {
  if (repeating)
    return first < repeated ? first : AddressTable::kAbsent;
  return addresses.find(first_addresses.text_of(first));
}

/// Records `block` for the second-pass address `address` unless one is
/// recorded already.
void Reader::record_block(uint32_t address, int64_t block) {
  if (block_of_address[address] == kNoBlock)
    block_of_address[address] = block;
}

/// Appends the next block, beginning at the second-pass address `address`,
/// whose text is `text`.
void Reader::start_block(ir::BasicBlock &template_block, uint32_t address,
                         std::string_view text) {
  ++block_count;
  template_block.label = "B" + std::to_string(block_count);
  template_block.id = graph->allocate_id();
  ir::BlockHandle block = graph->add_block(template_block);
  if (spans) {
    if (spans->size() <= template_block.id)
      spans->resize(template_block.id + 1);
    (*spans)[template_block.id].first_address = std::string(text);
  }
  blocks.push_back(block);
  record_block(address, block_count);
}

/// Makes the blocks, records the block of every address that takes part in
/// an edge, and collects the fall-through edges.
bool Reader::second_pass() {
  bool after_unconditional = false;
  bool has_previous = false;
  uint32_t previous = 0;
  ir::BasicBlock template_block("", 0, {});
  InstructionLine fields;
  uint32_t number = 0;
  BodyRead result;
  while ((result = next_instruction(fields, number)) == BodyRead::Instruction) {
    block_of_address.push_back(kNoBlock);
    const uint32_t first =
        repeating ? number : first_addresses.find(fields.address);
    const bool known = first != AddressTable::kAbsent;
    if (known && leaders[first]) {
      if (!after_unconditional && has_previous) {
        fall_through_edges.emplace_back(previous, number);
        record_block(previous, block_count);
      }
      start_block(template_block, number, fields.address);
    } else if (known && edge_addresses[first]) {
      record_block(number, block_count);
    }
    after_unconditional = fields.is_unconditional_jump;
    previous = number;
    has_previous = true;
    if (spans && !spans->empty()) {
      BlockSpan &span = spans->back();
      span.last_address.assign(fields.address.data(), fields.address.size());
      ++span.instruction_count;
    }
  }
  if (result == BodyRead::Refused)
    return false;
  if (block_count == 0)
    return refuse(0, kChanged);
  return true;
}

/// Block number `number`. Like `block_holding`, fails only when the two
/// passes saw different text, which would otherwise leave an edge without an
/// end.
bool Reader::block_numbered(int64_t number, ir::BlockHandle &block) {
  if (number < 1 || number > static_cast<int64_t>(blocks.size()))
    return refuse(0, kChanged);
  block = blocks[number - 1];
  return true;
}

/// The block that holds the line at the second-pass address `address`.
bool Reader::block_holding(uint32_t address, ir::BlockHandle &block) {
  if (address == AddressTable::kAbsent || block_of_address[address] == kNoBlock)
    return refuse(0, kChanged);
  return block_numbered(block_of_address[address], block);
}

bool Reader::make_edges() {
  // Resolve every end before adding anything, so that a refusal leaves no
  // half-built edge list behind.
  ir::BlockHandle first, last;
  if (!block_numbered(1, first) || !block_numbered(block_count, last))
    return false;
  std::vector<ir::Edge> edges;
  edges.reserve(2 + jump_source_of.size() + fall_through_edges.size());
  edges.emplace_back(graph->entry_block(), first, ir::Edge::FallThrough);
  edges.emplace_back(last, graph->exit_block(), ir::Edge::FallThrough);
  for (std::size_t i = 0; i < jump_source_of.size(); ++i) {
    ir::BlockHandle head, tail;
    if (!block_holding(second_number_of_first(jump_source_of[i]), head) ||
        !block_holding(second_number_of_first(jump_target_of[i]), tail))
      return false;
    edges.emplace_back(head, tail, ir::Edge::Branch);
  }
  for (const auto &[from, to] : fall_through_edges) {
    ir::BlockHandle head, tail;
    if (!block_holding(from, head) || !block_holding(to, tail))
      return false;
    edges.emplace_back(head, tail, ir::Edge::FallThrough);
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

std::vector<RoutineInstruction>
read_listing_instructions(std::istream &stream) {
  std::vector<RoutineInstruction> instructions;
  std::string line;
  bool in_body = false;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!in_body) {
      in_body = !line.empty() && line[0] == '_';
      continue;
    }
    if (line.empty())
      break;
    const std::size_t colon = line.find(':', kAddressColumn);
    if (colon == std::string::npos || line.size() <= kMnemonicColumn)
      break;
    RoutineInstruction instruction;
    instruction.address_text =
        line.substr(kAddressColumn, colon - kAddressColumn);
    std::size_t end = line.find(' ', kMnemonicColumn);
    if (end == std::string::npos)
      end = line.size();
    instruction.text = line.substr(kMnemonicColumn, end - kMnemonicColumn);
    std::size_t operands = line.find_first_not_of(' ', end);
    if (operands != std::string::npos)
      instruction.text += " " + line.substr(operands);
    instructions.push_back(std::move(instruction));
  }
  return instructions;
}

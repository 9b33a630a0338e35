// The routines of a file that never return, by reachability over each
// routine's blocks, to a fixed point over the file's calls; and the calls of
// `error` whose constant status makes them fatal.
#include "NoReturn.h"

#include "ObjdumpReader.h"

#include <algorithm>
#include <deque>
#include <string_view>

namespace structure {

namespace {

using std::string_view;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Expects a whole word already cut at blanks, because the comparison is exact: `rep` is a prefix,
// `repx` is not.
bool is_prefix_word(string_view word) {
  static const string_view kPrefixes[] = {
      "bnd",   "notrack", "rep",    "repz",   "repe",   "repnz",
      "repne", "lock",    "data16", "data32", "addr16", "addr32",
      "cs",    "ds",      "es",     "fs",     "gs",     "ss"};
  return std::find(std::begin(kPrefixes), std::end(kPrefixes), word) !=
         std::end(kPrefixes);
}

/// An instruction's text cut into its mnemonic and operands.
struct Parts {
  // Both views point into the text given to `parts_of`, so they stay valid only as long as that
  // text does.
  string_view mnemonic;
  string_view operands;
};

// Skips leading prefix words until one is no prefix or ends the text, so `data16 cs nopw
// 0x0(%rax)` gives `nopw`, and a lone `lock` is its own mnemonic. An empty text gives two empty
// parts.
Parts parts_of(string_view text) {
  Parts parts;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_blank(text[i]))
      ++i;
    std::size_t end = i;
    while (end < text.size() && !is_blank(text[end]))
      ++end;
    const string_view word = text.substr(i, end - i);
    if (end < text.size() && is_prefix_word(word)) {
      i = end;
      continue;
    }
    // A branch hint is written after a comma, so `jne,pt` has to lose its tail to compare equal to
    // `jne`.
    parts.mnemonic = word.substr(0, word.find(','));
    std::size_t rest = end;
    while (rest < text.size() && is_blank(text[rest]))
      ++rest;
    parts.operands = text.substr(rest);
    // A comment objdump writes after the operands.
    const std::size_t comment = parts.operands.find_first_of("#<");
    // Cuts at the first `#` or `<`, so `1139 <foo>` leaves `1139`; the blanks left before the cut
    // are removed next.
    if (comment != string_view::npos)
      parts.operands = parts.operands.substr(0, comment);
    while (!parts.operands.empty() && is_blank(parts.operands.back()))
      parts.operands.remove_suffix(1);
    return parts;
  }
}

/// A trap: the instruction ends the path without returning.
bool is_trap(string_view mnemonic) {
  return mnemonic == "ud2" || mnemonic == "ud1" || mnemonic == "ud0" ||
         mnemonic == "int3" || mnemonic == "hlt";
}

bool is_call(string_view mnemonic) {
  // A prefix test, so the forms with a size suffix, such as `callq`, match as well.
  return mnemonic.size() >= 4 && mnemonic.compare(0, 4, "call") == 0;
}

/// The operands of `operands`, split at the commas outside parentheses and
/// brackets.
std::vector<string_view> operand_list(string_view operands) {
  std::vector<string_view> list;
  int depth = 0;
  std::size_t begin = 0;
  // The loop runs one step past the end so that the last operand is pushed too.
  // `0x8(%rax,%rbx,4),%edi` gives two operands, as the commas at depth 1 do not split; an empty
  // text gives one empty operand.
  for (std::size_t i = 0; i <= operands.size(); ++i) {
    if (i == operands.size() || (operands[i] == ',' && depth == 0)) {
      string_view operand = operands.substr(begin, i - begin);
      while (!operand.empty() && is_blank(operand.front()))
        operand.remove_prefix(1);
      while (!operand.empty() && is_blank(operand.back()))
        operand.remove_suffix(1);
      list.push_back(operand);
      begin = i + 1;
    } else if (operands[i] == '(' || operands[i] == '[') {
      ++depth;
    } else if (operands[i] == ')' || operands[i] == ']') {
      --depth;
    }
  }
  return list;
}

bool is_first_argument_register(string_view word) {
  return word == "edi" || word == "rdi" || word == "di" || word == "dil";
}

/// Whether `text` names the first argument's register anywhere.
bool mentions_first_argument(string_view text) {
  // Compares whole runs of word characters, so `%edi` and `(%rdi)` both count, while a longer word
  // that merely contains `di` does not.
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_char(text[i]))
      ++i;
    std::size_t end = i;
    while (end < text.size() && is_word_char(text[end]))
      ++end;
    if (is_first_argument_register(text.substr(i, end - i)))
      return true;
    i = end;
  }
  return false;
}

/// Parses an immediate written `$0xHEX`, `$DEC` (AT&T), `0xHEX` or `DEC`
/// (Intel).
bool parse_immediate(string_view text, bool att, uint64_t *value) {
  // An AT&T operand without `$` is a memory address or a register, not a constant, so it is turned
  // down here.
  if (att) {
    if (text.empty() || text[0] != '$')
      return false;
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Sixteen digits are the most that cannot overflow: sixteen hexadecimal digits fill exactly 64
  // bits, and sixteen decimal ones stay below 10^16. A minus sign is no digit and fails in the
  // loop, and `*value` is then left untouched.
  if (text.empty() || text.size() > 16)
    return false;
  uint64_t result = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    result = result * base + digit;
  }
  *value = result;
  return true;
}

/// What an instruction before a call does to the first argument.
enum class ArgumentWrite { None, NonzeroConstant, Other };

// `None` lets the caller look further back; the other two results end its search. Any mention of
// the register that is not a plain move of a nonzero constant gives `Other`, even a mere read such
// as `mov %edi,%ebx`, so a doubtful case leaves the call as one that returns.
ArgumentWrite first_argument_write(string_view text) {
  if (!mentions_first_argument(text))
    return ArgumentWrite::None;
  const Parts parts = parts_of(text);
  // AT&T syntax writes registers with `%` and Intel syntax does not. This decides the operand
  // order: `mov $0x1,%edi` has its destination last, `mov edi,0x1` has it first.
  const bool att = text.find('%') != string_view::npos;
  if (parts.mnemonic != "mov" && parts.mnemonic != "movl" &&
      parts.mnemonic != "movq")
    return ArgumentWrite::Other;
  const std::vector<string_view> operands = operand_list(parts.operands);
  if (operands.size() != 2)
    return ArgumentWrite::Other;
  string_view destination = att ? operands[1] : operands[0];
  const string_view source = att ? operands[0] : operands[1];
  if (att && !destination.empty() && destination[0] == '%')
    destination.remove_prefix(1);
  uint64_t value = 0;
  if (!is_first_argument_register(destination) ||
      !parse_immediate(source, att, &value))
    return ArgumentWrite::Other;
  return value != 0 ? ArgumentWrite::NonzeroConstant : ArgumentWrite::Other;
}

/// The address-sorted index of the instruction a jump to `target` enters,
/// or npos outside the routine (between two instructions: the first).
std::size_t instruction_entered(const std::vector<uint64_t> &addresses,
                                uint64_t target) {
  // With instructions at 0x10 and 0x15, a target of 0x11 finds 0x15 and steps back to index 0,
  // which covers a jump past a prefix byte. A target below 0x10 or above 0x15 gives npos. The
  // addresses must be ascending.
  auto at = std::lower_bound(addresses.begin(), addresses.end(), target);
  if (at == addresses.end())
    return std::string::npos;
  const std::size_t index = static_cast<std::size_t>(at - addresses.begin());
  if (*at == target)
    return index;
  return index == 0 ? std::string::npos : index - 1;
}

// The exact form of the lookup, used for jump table entries: an address between two instructions
// gives npos here instead of the earlier instruction.
std::size_t instruction_at(const std::vector<uint64_t> &addresses,
                           uint64_t target) {
  auto at = std::lower_bound(addresses.begin(), addresses.end(), target);
  if (at == addresses.end() || *at != target)
    return std::string::npos;
  return static_cast<std::size_t>(at - addresses.begin());
}

std::vector<uint64_t> addresses_of(const Routine &routine) {
  std::vector<uint64_t> addresses;
  addresses.reserve(routine.instructions.size());
  for (const RoutineInstruction &instruction : routine.instructions)
    addresses.push_back(instruction.address);
  return addresses;
}

bool is_jump(const RoutineInstruction &instruction) {
  return instruction.kind == RoutineInstruction::Jump ||
         instruction.kind == RoutineInstruction::ConditionalJump;
}

/// Per instruction, whether a jump of the routine enters it.
std::vector<char> jump_targets(const Routine &routine,
                               const std::vector<uint64_t> &addresses) {
  std::vector<char> targeted(routine.instructions.size(), 0);
  for (const RoutineInstruction &instruction : routine.instructions) {
    if (!is_jump(instruction))
      continue;
    for (uint64_t target : instruction.table_targets) {
      const std::size_t at = instruction_at(addresses, target);
      if (at != std::string::npos)
        targeted[at] = 1;
    }
    if (instruction.has_target) {
      const std::size_t at = instruction_entered(addresses, instruction.target);
      if (at != std::string::npos)
        targeted[at] = 1;
    }
  }
  return targeted;
}

/// A name as calls and routine headings both write it: without `@...`.
std::string plain_name(const std::string &name) {
  // `error@plt` becomes `error`, so a call through the linkage table and the routine's own heading
  // share one id.
  return name.substr(0, name.find('@'));
}

} // namespace

bool is_error_function(const std::string &callee) {
  // Compares the name as it stands, so any `@...` suffix must be gone already;
  // `ObjdumpReader::classify` cuts it off when it fills `callee`.
  return callee == "error" || callee == "error_at_line";
}

bool mark_fatal_error_calls(Routine *routine) {
  // Collects the calls first, so a routine without any costs one pass and never builds the address
  // and target tables.
  std::vector<RoutineInstruction> &code = routine->instructions;
  std::vector<std::size_t> calls;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (code[i].kind == RoutineInstruction::Ordinary &&
        is_error_function(code[i].callee))
      calls.push_back(i);
  if (calls.empty())
    return false;
  const std::vector<uint64_t> addresses = addresses_of(*routine);
  const std::vector<char> targeted = jump_targets(*routine, addresses);
  bool changed = false;
  // For `mov $0x1,%edi`, `xor %eax,%eax`, `call error`, the search skips the `xor`, finds the
  // constant 1 and makes the call an exit. With `xor %edi,%edi` in place of the `mov` it stops at
  // `Other` and the call stays ordinary.
  for (std::size_t call : calls) {
    // Back within the call's block, to the instruction that sets `edi`.
    for (std::size_t i = call; i > 0 && !targeted[i]; --i) {
      // `targeted[i]` was tested before this step back: if a jump enters instruction i, another
      // path may bring a different status, so nothing before it can be relied on. An earlier call
      // also ends the search, since it may overwrite the register.
      const RoutineInstruction &before = code[i - 1];
      if (before.kind != RoutineInstruction::Ordinary ||
          is_call(parts_of(before.text).mnemonic))
        break;
      const ArgumentWrite write = first_argument_write(before.text);
      if (write == ArgumentWrite::None)
        continue;
      if (write == ArgumentWrite::NonzeroConstant) {
        code[call].kind = RoutineInstruction::Exit;
        changed = true;
      }
      break;
    }
  }
  return changed;
}

// Ids are indices into both `noreturn` and `routines_named`, so the two vectors must grow
// together. A new name starts with what `is_noreturn_function` knows about it.
uint32_t NoReturnInference::name_id(const std::string &name) {
  const std::string plain = plain_name(name);
  auto found = ids.find(plain);
  if (found != ids.end())
    return found->second;
  const uint32_t id = static_cast<uint32_t>(noreturn.size());
  ids.emplace(plain, id);
  noreturn.push_back(is_noreturn_function(plain) ? 1 : 0);
  routines_named.emplace_back();
  return id;
}

void NoReturnInference::add_noreturn_name(const std::string &name) {
  // Has to come before `solve` to have its full effect: `solve` reads this flag when it judges the
  // callers, and a name declared later marks only itself.
  noreturn[name_id(name)] = 1;
}

// Cuts the routine into blocks and keeps only name ids and block indices, so the caller may reuse
// `routine` afterwards. Each jump, exit or trap ends its block, so a block has at most one `tail`.
void NoReturnInference::add_routine(const Routine &routine) {
  const std::vector<RoutineInstruction> &code = routine.instructions;
  Summary summary;
  summary.name = name_id(routine.name);
  if (code.empty()) {
    // `returns` starts at block 0 without checking that it exists, so a routine without
    // instructions gets one block, which counts as returning.
    summary.blocks.emplace_back();
    summary.blocks.back().returns = true;
  }
  const std::vector<uint64_t> addresses = addresses_of(routine);
  // Leaders: the first instruction, jump targets, and what follows a jump,
  // an exit or a trap.
  std::vector<char> leader = jump_targets(routine, addresses);
  if (!code.empty())
    leader[0] = 1;
  std::vector<char> trap(code.size(), 0);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const RoutineInstruction &instruction = code[i];
    // A trap is recognised from the text because the reader classes `hlt` and `ud2` as exits, the
    // same kind as a return.
    trap[i] = !is_jump(instruction) && instruction.callee.empty() &&
              is_trap(parts_of(instruction.text).mnemonic);
    if ((instruction.kind != RoutineInstruction::Ordinary || trap[i]) &&
        i + 1 < code.size())
      leader[i + 1] = 1;
  }
  std::vector<uint32_t> block_of(code.size(), 0);
  // Numbers the blocks in address order: leaders 1, 0, 1, 0 give blocks 0, 0, 1, 1, and so two
  // blocks in all.
  for (std::size_t i = 0, b = 0; i < code.size(); ++i) {
    if (leader[i] && i > 0)
      ++b;
    block_of[i] = static_cast<uint32_t>(b);
  }
  if (!code.empty())
    summary.blocks.resize(block_of.back() + 1);

  // A jump out of the routine is a tail call when its callee is known; with no name it is assumed
  // to return, the cautious choice.
  auto leave = [&](Block &block, const RoutineInstruction &jump) {
    if (!jump.tail_callee.empty())
      block.tail = name_id(jump.tail_callee);
    else
      block.returns = true;
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const RoutineInstruction &instruction = code[i];
    Block &block = summary.blocks[block_of[i]];
    const bool last = i + 1 == code.size() || leader[i + 1];
    // Must come before the switch, where a trap classed as `Exit` with no callee would be taken
    // for a return.
    if (trap[i]) {
      block.stops = true;
      continue;
    }
    switch (instruction.kind) {
    case RoutineInstruction::Exit:
      // A call that never returns ends the path; a return returns.
      if (instruction.callee.empty())
        block.returns = true;
      else
        block.stops = true;
      continue;
    case RoutineInstruction::Jump:
    case RoutineInstruction::ConditionalJump: {
      if (!instruction.table_targets.empty()) {
        for (uint64_t target : instruction.table_targets) {
          const std::size_t at = instruction_at(addresses, target);
          // A table entry that matches no instruction leads to an unknown place, so it counts as a
          // path that returns.
          if (at == std::string::npos)
            block.returns = true;
          else
            block.successors.push_back(block_of[at]);
        }
      } else if (instruction.has_target) {
        const std::size_t at =
            instruction_entered(addresses, instruction.target);
        if (at == std::string::npos)
          leave(block, instruction);
        else
          block.successors.push_back(block_of[at]);
      } else {
        leave(block, instruction);
      }
      // An unconditional jump has no fall-through; a conditional one goes on to the `last` test
      // below and gets the next block as a further successor.
      if (instruction.kind == RoutineInstruction::Jump)
        continue;
      break;
    }
    case RoutineInstruction::Ordinary:
      // An indirect call has no name to look up, so it is not recorded and control is taken to
      // come back from it.
      if (!instruction.callee.empty())
        block.calls.push_back(name_id(instruction.callee));
      break;
    }
    // Control runs on into the next block, or off the routine's end, which is counted as a return.
    if (last) {
      if (i + 1 < code.size())
        block.successors.push_back(block_of[i + 1]);
      else
        block.returns = true;
    }
  }
  summary.blocks_of = static_cast<uint32_t>(summaries.size());
  routines_named[summary.name].push_back(summary.blocks_of);
  summaries.push_back(std::move(summary));
}

void NoReturnInference::add_alias(const std::string &name) {
  Summary summary;
  summary.name = name_id(name);
  // Copies `blocks_of` instead of using the previous index, so an alias of an alias still points
  // at the summary that owns the blocks: after routine 5, aliases 6 and 7 both hold 5. At least
  // one routine must have been added before.
  summary.blocks_of = summaries.back().blocks_of;
  routines_named[summary.name].push_back(
      static_cast<uint32_t>(summaries.size()));
  summaries.push_back(std::move(summary));
}

// Searches from block 0 for a reachable block that returns. Each block is visited once, so an
// endless loop simply empties the stack and gives false.
bool NoReturnInference::returns(const Summary &summary) const {
  const std::vector<Block> &code = blocks(summary);
  std::vector<char> seen(code.size(), 0);
  std::vector<uint32_t> stack{0};
  seen[0] = 1;
  while (!stack.empty()) {
    const Block &block = code[stack.back()];
    stack.pop_back();
    // A block holding a call that never returns is a dead end: neither its own return nor its
    // successors count, since the call comes before the block's end.
    if (block.stops ||
        std::any_of(block.calls.begin(), block.calls.end(),
                    [&](uint32_t callee) { return noreturn[callee] != 0; }))
      continue;
    if (block.returns || (block.tail != kNoName && !noreturn[block.tail]))
      return true;
    for (uint32_t next : block.successors)
      if (!seen[next]) {
        seen[next] = 1;
        stack.push_back(next);
      }
  }
  return false;
}

void NoReturnInference::solve() {
  // The routines that call each name, once each, in routine order.
  std::vector<std::vector<uint32_t>> callers(noreturn.size());
  for (uint32_t r = 0; r < summaries.size(); ++r) {
    for (const Block &block : blocks(summaries[r])) {
      for (uint32_t callee : block.calls)
        if (callers[callee].empty() || callers[callee].back() != r)
          callers[callee].push_back(r);
      if (block.tail != kNoName &&
          (callers[block.tail].empty() || callers[block.tail].back() != r))
        callers[block.tail].push_back(r);
    }
  }
  std::vector<char> found(summaries.size(), 0);
  std::vector<char> queued(summaries.size(), 1);
  std::deque<uint32_t> work;
  for (uint32_t r = 0; r < summaries.size(); ++r)
    work.push_back(r);
  // Calls are taken to return until proven otherwise, and a flag only changes from 0 to 1, so the
  // work ends. A routine whose sole way out lies behind a call of itself is therefore still held
  // to return.
  while (!work.empty()) {
    const uint32_t r = work.front();
    work.pop_front();
    queued[r] = 0;
    const uint32_t name = summaries[r].name;
    if (found[r] || noreturn[name] || returns(summaries[r]))
      continue;
    found[r] = 1;
    // Counts routines, not names: aliases count separately, and so does a routine whose name stays
    // unmarked because another of that name returns. Names already known never to return are
    // skipped above and not counted.
    ++inferred;
    const std::vector<uint32_t> &named = routines_named[name];
    if (!std::all_of(named.begin(), named.end(),
                     [&](uint32_t other) { return found[other] != 0; }))
      continue;
    noreturn[name] = 1;
    // Only a newly marked name can change the result for its callers, so they alone are examined
    // again, including those that were already found to return.
    for (uint32_t caller : callers[name])
      if (!queued[caller] && !found[caller]) {
        queued[caller] = 1;
        work.push_back(caller);
      }
  }
}

bool NoReturnInference::is_noreturn(const std::string &callee) const {
  const std::string plain = plain_name(callee);
  auto found = ids.find(plain);
  if (found != ids.end())
    return noreturn[found->second] != 0;
  // A name that was never added has no id; the built-in list alone decides, and nothing is stored,
  // which keeps this method const.
  return is_noreturn_function(plain);
}

bool NoReturnInference::mark_calls(Routine *routine) const {
  bool changed = false;
  // Only ordinary calls change. A jump to such a function keeps its kind, and an instruction that
  // is already an exit is not reported as a change, so a second run returns false.
  for (RoutineInstruction &instruction : routine->instructions)
    if (instruction.kind == RoutineInstruction::Ordinary &&
        !instruction.callee.empty() && is_noreturn(instruction.callee)) {
      instruction.kind = RoutineInstruction::Exit;
      changed = true;
    }
  return changed;
}

} // namespace structure

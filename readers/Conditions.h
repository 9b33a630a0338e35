// The condition under which a block's conditional jump goes one way, as
// text, from the jump and the instruction that set the flags it reads.
//
// An instruction is its text as the input writes it: the mnemonic (after
// any prefixes such as `lock`, `bnd` or `notrack`), then the operands,
// separated at commas outside brackets and parentheses. A trailing comment
// (`# ...`) and a symbol annotation (`<name+0x10>`) are not operands. AT&T
// operands (any operand with `%` or a leading `$`) are put back in Intel
// order, and AT&T size suffixes of `cmp` and `test` are dropped.
//
// The flag setter is the last instruction before the jump that writes
// flags; moves, `lea`, stack operations, `nop`, `xchg`, conditional moves
// and sets, sign and zero extensions, `not`, `bswap`, `endbr`, vector moves
// and arithmetic and jumps are passed over, and a call ends the search with
// the flags unknown. A block without a setter whose only predecessor ends
// in a conditional jump uses that predecessor's setter.
//
// `cmp`, `test` and the (`v`)`ucomis`/`comis` forms with the codes they
// answer are written as C-like comparisons (`A == B`, `(A & B) != 0`,
// `A u< B`, `unordered(A, B)`); the arithmetic and bit-test setters (`sub`,
// `add`, `and`, `or`, `xor`, `inc`, `dec`, `neg`, shifts, `bt` and its
// forms, `bsf`, `bsr`, `tzcnt`, `lzcnt`, `popcnt`, `cmpxchg`, `kortest`,
// `xtest`) as the result the flags describe (`edx - r12d != 0`,
// `!bit(rcx, rax)`; doc/code-view.md has the table). Every other case is
// written `flags_CODE(SETTER)` (`flags_p(sub eax, 1)`), or `flags_CODE(?)`
// when no setter was found; a jump whose condition is no flag code (`jrcxz`,
// `loop`) is named itself (`jrcxz(?)`), with `!` in front for its
// fall-through.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace structure {

/// An instruction split into its mnemonic (prefixes passed over, AT&T
/// size suffixes of `cmp` and `test` dropped) and its operands, in Intel
/// order.
struct ParsedInstruction {
  std::string mnemonic;
  std::vector<std::string> operands;
  bool att = false;
};

/// Instruction `text` split as the condition texts split it.
ParsedInstruction parse_instruction(std::string_view text);

/// The canonical condition code of a conditional jump's mnemonic (`e`,
/// `ne`, `l`, `ge`, `le`, `g`, `b`, `ae`, `be`, `a`, `s`, `ns`, `o`, `no`,
/// `p`, `np`), empty for any other; and the code of the opposite branch.
std::string jump_condition_code(std::string_view mnemonic);
std::string opposite_condition_code(std::string_view code);

/// Whether an instruction of mnemonic `mnemonic` leaves the flags alone.
bool keeps_flags_mnemonic(std::string_view mnemonic);

/// The condition under which the block of `instructions`, which ends in a
/// conditional jump, goes to the jump's target (`taken`) or falls through.
/// `predecessor` is the instructions of the block's only predecessor, or
/// null when it has none or several.
std::string branch_condition(const std::vector<std::string_view> &instructions,
                             const std::vector<std::string_view> *predecessor,
                             bool taken);

/// What a branch's condition is made of.
struct BranchFacts {
  /// The condition as `branch_condition` writes it.
  std::string text;
  /// The condition code that makes the branch go this way (`e`, `ae`...),
  /// or the jump's mnemonic for a jump whose condition is no flag code
  /// (`jrcxz`), with `negated` for its fall-through.
  std::string code;
  bool negated = false;
  /// The flag setter, when found: in the block itself, or in its only
  /// predecessor (`in_predecessor`), at index `setter` of that list; its
  /// mnemonic and operands (Intel order).
  bool has_setter = false;
  bool in_predecessor = false;
  std::size_t setter = 0;
  std::string mnemonic;
  std::vector<std::string> operands;
};

/// The condition as `branch_condition` gives it, with its parts.
BranchFacts branch_facts(const std::vector<std::string_view> &instructions,
                         const std::vector<std::string_view> *predecessor,
                         bool taken);

/// Whether `text` is a conditional jump (`j` and a condition, `jcxz` and
/// its forms, `loop` and its forms).
bool is_conditional_jump_text(std::string_view text);

/// Whether `text` is a jump through a register or memory (`jmp rax`,
/// `jmp QWORD PTR [rax*8+0x10]`, `jmp *%rax`), not to an address.
bool is_indirect_jump_text(std::string_view text);

/// Whether `text` is a call through a register or memory (`call rax`,
/// `call QWORD PTR [rip+0x0]`, `call *%rax`).
bool is_indirect_call_text(std::string_view text);

/// Whether `text` is a call (any size form).
bool is_call_text(std::string_view text);

/// The operand of the jump or call `text` as the input writes it (`rax`,
/// `QWORD PTR [rax*8+0x10]`, `*%rax`), without comment or annotation;
/// empty when it has not exactly one.
std::string jump_operand_text(const std::string &text);

} // namespace structure

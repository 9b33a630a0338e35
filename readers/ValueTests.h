// What the conditional jump ending a block tests, as a comparison of one
// value with a constant, read from the block's instruction texts: the value
// compared (a register or memory operand as the block found it, plus a
// constant the block added), the constant, the condition of the jump, and
// where the block leaves that value (copies into other registers or stack
// slots). A decision tree of such tests on one value is a `switch`.
//
// The block is followed instruction by instruction: `mov` and its zero and
// sign extensions copy a value, `lea R, [S + D]`, `add R, C` and `sub R, C`
// add a constant, `cmp A, C` and `test A, A` set the flags (as `cmp A, 0`),
// and so does `sub R, C` (as `cmp R, C` of R's value before it). Any other
// instruction makes what it writes unknown (a call: every register and all
// memory) and the block more than a test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace structure {

/// A value that a block holds: what `name` (a register family `r:N` or a
/// memory operand `m:TEXT`) held when the block was entered, or, with
/// `local` set, a value the block computed itself (its `name` then unique
/// in the block), plus `add`.
struct HeldValue {
  std::string name;
  bool local = false;
  int64_t add = 0;
};

/// The test of a block ending in a conditional jump.
struct BlockValueTest {
  /// The compared value and its width in bytes.
  HeldValue compared;
  unsigned width = 0;
  /// The constant it is compared with, at the compared width.
  uint64_t constant = 0;
  /// The condition code of the jump (`e`, `l`, `be`, ...) under which the
  /// block goes to its target.
  std::string code;
  /// The flags come from the block's only predecessor (the block holds the
  /// jump alone): `compared` names what the predecessor was entered with.
  bool flags_from_predecessor = false;
  /// The block does nothing but copy values, add constants to them, test
  /// and jump: it may be run as part of a switch's dispatch.
  bool only_test = false;
  /// The places the block writes, with what each holds at its end; a place
  /// whose value is not known holds a `local` value.
  std::vector<std::pair<std::string, HeldValue>> written;
  /// The compared operand as the instruction writes it (`edi`).
  std::string operand_text;
};

/// The test of the block of `instructions` (its last a conditional jump);
/// `predecessor` is the instructions of its only predecessor, or null. False
/// when the jump tests no comparison of a value with a constant.
bool block_value_test(const std::vector<std::string_view> &instructions,
                      const std::vector<std::string_view> *predecessor,
                      BlockValueTest *test);

/// The place key (`r:N`, `m:TEXT`) and width in bytes of an operand as an
/// instruction writes it; false for an immediate or an unknown register.
bool operand_place(const std::string &operand, std::string *key,
                   unsigned *width);

/// The name of register family `key` (`r:N`) at `width` bytes, the operand
/// text of a memory key, empty for others.
std::string place_text(const std::string &key, unsigned width);

} // namespace structure

// Machine routines as the disassembly readers see them, and where each block
// of a built graph lies in the input.
//
// A `Routine` is the decoded instruction sequence of one function, each
// instruction already classified (ordinary, jump, conditional jump, routine
// exit) by the reader that produced it: the objdump text reader from the
// mnemonic text, the ELF reader from the decoder. `build_routine_graph` turns
// it into a control-flow graph with the same model and ids as a listing's
// (entry 0, exit 1, then B1, B2, ... in address order), so the analysis never
// learns where its graph came from.
//
// A `BlockSpan` table sits beside a graph (whichever reader built it) and
// says, per block id, the address texts of the block's first and last
// instruction and how many instructions it holds.
#pragma once

#include "ControlFlowGraph.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace structure {

/// One instruction of a routine, classified for the graph rules.
struct RoutineInstruction {
  enum Kind {
    /// Control goes on to the next instruction (calls that return included).
    Ordinary,
    /// Unconditional jump: `jmp` and its size forms.
    Jump,
    /// Conditional jump: `j`+condition, `jcxz`/`jecxz`/`jrcxz`, `loop`...
    ConditionalJump,
    /// Control leaves the routine for good: returns, `hlt`, `ud2`, and calls
    /// of functions that never return.
    Exit,
  };

  /// The instruction's address.
  uint64_t address = 0;
  /// The address as the input writes it (objdump: its hexadecimal digits).
  std::string address_text;
  /// The instruction as the input writes it (mnemonic and operands).
  std::string text;
  /// Its length in bytes; 0 when the input does not tell.
  uint32_t length = 0;
  Kind kind = Ordinary;
  /// For a jump: its target is a known address (a direct operand with no
  /// relocation). Without a target, a jump leaves the routine.
  bool has_target = false;
  uint64_t target = 0;
  /// For a call: the called function's name when the reader knows it
  /// (from a relocation or the target's symbol), else empty.
  std::string callee;
  /// For a call or a jump: the place it reaches as the code view names it,
  /// when the reader can say more than `callee` and `tail_callee` (a
  /// section-relative relocation resolved to the function there, a call
  /// through memory as `*` and the data there, `*sqlite3Config+0x28`);
  /// else empty.
  std::string shown_callee;
  /// For a call or a jump: the target's address, when the input gives it
  /// (a direct operand, or a relocation to a place of the same section).
  bool has_callee_address = false;
  uint64_t callee_address = 0;
  /// For a jump that leaves the routine: the function it names when the
  /// reader knows it (a tail call), else empty. A jump whose target is a
  /// relocation's symbol plus an offset (in an object file) names that
  /// symbol, and `tail_offset` is the offset (0 for a plain tail call, -1
  /// when the reader cannot tell: the addend is in the instruction's
  /// bytes).
  std::string tail_callee;
  int64_t tail_offset = 0;
  /// For an indirect `Jump` resolved through a jump table: its targets in
  /// table order, repeats included. Empty for every other instruction; when
  /// not empty, `has_target` is false. A `Jump` without target or table
  /// targets whose text goes through a register or memory
  /// (`is_indirect_jump_text`) is an indirect jump left unresolved.
  std::vector<uint64_t> table_targets;
  /// For a jump resolved through a jump table: the switch's value as the
  /// input writes it, empty when not known. It is the register (`eax`) or
  /// memory operand the bound check compares (or the `and` masks), except
  /// that when the index was computed by `lea I, [R + C]` it names R at
  /// I's width.
  std::string table_index;
  /// The case value of table position P is P + `table_value_offset`, when
  /// `table_values_known`: the positions are the compared operand's values
  /// at the bound check (offset 0), unless a constant was taken off it
  /// before the check by `sub`, `add`, `lea`, `dec`, `inc` (the offset,
  /// the labels being the value before); a table bounded by the width of
  /// a zero-extended byte or word index has the index's values. Values
  /// wrap at the compared width.
  bool table_values_known = false;
  int64_t table_value_offset = 0;
  /// The bound check's out-of-range target, when `has_table_default` (none
  /// when that jump has no known target, or the bound is an `and`).
  bool has_table_default = false;
  uint64_t table_default = 0;
};

/// The instructions of one function, in address order.
struct Routine {
  /// The function's name as the input writes it.
  std::string name;
  /// Its start address, and that address as the input writes it.
  uint64_t address = 0;
  std::string address_text;
  /// The archive member the function comes from; empty outside an archive.
  std::string member;
  /// The name of the section that holds it, when the reader knows it.
  std::string section;
  std::vector<RoutineInstruction> instructions;
};

/// Where one block of a graph lies in the input. The fixed entry and exit
/// blocks have empty addresses and no instructions.
struct BlockSpan {
  std::string first_address;
  std::string last_address;
  std::size_t instruction_count = 0;
};

/// Per block id (index), the block's span; ids the graph does not use, or
/// that were added after reading (the analysis appends region blocks), have
/// no entry or an empty one.
using BlockSpanTable = std::vector<BlockSpan>;

/// The control-flow graph of `routine`, which must hold at least one
/// instruction (null for none). Fills `*spans` (when
/// given) with the span of every block.
std::unique_ptr<ir::ControlFlowGraph>
build_routine_graph(const Routine &routine, BlockSpanTable *spans = nullptr);

} // namespace structure

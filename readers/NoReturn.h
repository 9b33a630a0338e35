// Calls that never return, found over a whole file: a routine's call of a
// function that never returns ends its path, so the code after it is not
// the call's continuation.
//
// A function never returns when it is one of the run-time's fatal functions
// (`is_noreturn_function`), when the caller says so (the debug information
// of an ELF object), or when it is a routine of the file none of whose paths
// reaches a return: every path ends in a call of a function that never
// returns, a trap (`ud2`, `int3`, `hlt`) or an endless loop. The last is
// found to a fixed point over the file's routines, so that stripped programs
// benefit as well. Routines are known by name; a name that several routines
// share never returns only when none of them returns.
//
// `error` and `error_at_line` never return when their status argument is a
// constant other than zero: `mark_fatal_error_calls` finds those calls.
#pragma once

#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace structure {

/// Makes an exit of every call of `error` or `error_at_line` in `*routine`
/// whose first argument (`edi`, x86-64) is set to a constant other than zero
/// within the call's block. Returns whether it changed an instruction.
bool mark_fatal_error_calls(Routine *routine);

/// Whether `mark_fatal_error_calls` reads the texts of the instructions
/// before a call of `callee` (`error`, `error_at_line`).
bool is_error_function(const std::string &callee);

/// Which functions of one file never return.
class NoReturnInference {
public:
  /// Declares that the function `name` never returns.
  void add_noreturn_name(const std::string &name);

  /// Adds a routine of the file (its instructions classified, the calls of
  /// the run-time's fatal functions and fatal `error` calls already exits).
  void add_routine(const Routine &routine);

  /// Adds the routine added last again under the name `name` (an alias:
  /// the same code), as `add_routine` would, without reading it again.
  void add_alias(const std::string &name);

  /// Finds the routines that never return, to a fixed point. Call once,
  /// after every `add_routine`.
  void solve();

  /// Whether a call of `callee` (a name as `RoutineInstruction::callee`
  /// holds it) never returns.
  bool is_noreturn(const std::string &callee) const;

  /// Makes an exit of every call in `*routine` of a function that never
  /// returns. Returns whether it changed an instruction.
  bool mark_calls(Routine *routine) const;

  /// The number of routines that `solve` found never to return.
  std::size_t inferred_count() const { return inferred; }

private:
  /// A block of a routine: the functions it calls in order, where control
  /// goes at its end, and whether that end returns to the caller.
  struct Block {
    std::vector<uint32_t> calls;
    std::vector<uint32_t> successors;
    /// The block ends in a trap or a call already known never to return.
    bool stops = false;
    /// The block ends in a return, an indirect jump, or runs off the
    /// routine's end.
    bool returns = false;
    /// The block ends in a jump out of the routine to this function
    /// (kNoName when none): the routine returns when that function does.
    uint32_t tail = kNoName;
  };
  struct Summary {
    uint32_t name;
    std::vector<Block> blocks;
    /// For an alias: the summary whose blocks it shares (its own are
    /// empty); else its own index.
    uint32_t blocks_of = 0;
  };
  const std::vector<Block> &blocks(const Summary &summary) const {
    return summaries[summary.blocks_of].blocks;
  }
  static constexpr uint32_t kNoName = UINT32_MAX;

  uint32_t name_id(const std::string &name);
  bool returns(const Summary &summary) const;

  std::unordered_map<std::string, uint32_t> ids;
  /// Per name id: never returns (known, declared or found).
  std::vector<char> noreturn;
  /// Per name id: the routines of that name.
  std::vector<std::vector<uint32_t>> routines_named;
  std::vector<Summary> summaries;
  std::size_t inferred = 0;
};

} // namespace structure

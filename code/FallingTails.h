// Epilogues written once: an `if` arm that ends by running copies of the
// very blocks the statements after the `if` run, and leaving the routine
// the same way, falls out of the `if` to them instead.
#pragma once

#include "CodeView.h"

#include <cstddef>

namespace structure {

namespace analysis {

/// Drops, from every arm of every `if` of `program`, the copies and the
/// way out at the arm's end that repeat the straight run of blocks after
/// the `if` up to its way out (same blocks, same way out); a run goes on
/// past the end of an arm after its `if`, and the program's end returns. An arm
/// keeps at least one statement. The program runs the same block sequences;
/// nested lists go before the lists that hold them. Returns the arms shortened;
/// walks without recursion.
std::size_t drop_repeated_tails(CodeProgram &program);

} // namespace analysis

} // namespace structure

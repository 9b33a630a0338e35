// Cross jumping undone: compilers merge identical tails of several paths
// (an epilogue and the few blocks before it) into one, which the others
// reach by a jump. Where the code view reaches such a tail by `goto`, the
// tail is copied back in place of the goto.
#pragma once

#include "CodeView.h"

#include <cstddef>
#include <vector>

namespace structure {

namespace analysis {

/// The largest tail copied, in instructions.
constexpr std::size_t kSharedTailLimit = 8;

/// Replaces every `goto B` of `program` whose B starts a straight run of
/// blocks that ends the routine (a `return`, or the end of the program) of
/// at most `kSharedTailLimit` instructions by copies of those blocks and the
/// `return`; `sizes` gives each block's instructions by id. Each copy
/// removes its goto. Returns the number of gotos removed; walks without
/// recursion.
std::size_t copy_shared_tails(CodeProgram &program,
                              const std::vector<std::size_t> &sizes);

} // namespace analysis

} // namespace structure

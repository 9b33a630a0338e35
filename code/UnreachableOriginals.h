// Originals nobody reaches: where every jump to a block became a copy, the
// block's own placement is left after a jump statement with no label. The
// first copy becomes the placement and the dead run goes.
#pragma once

#include "CodeView.h"

#include <cstddef>

namespace structure {

namespace analysis {

/// Removes from `program` every run of blocks and returns that follows a
/// `break`, `continue`, `goto` or way out in its list, up to the first
/// statement of another kind or a block a goto names, when each block the
/// run places has a copy outside every such run; the first of those copies,
/// in the program's order, becomes the block's placement. The program runs
/// the same block sequences. Returns the runs removed; walks without
/// recursion.
std::size_t place_unreachable_at_copies(CodeProgram &program);

} // namespace analysis

} // namespace structure

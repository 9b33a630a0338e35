// Names the ways a code view leaves its routine: each `return` that a tail
// call, a jump into another function, a computed jump, a call that does not
// return, a trap or a fall past the routine's end takes is marked as such,
// and a block that leaves so at the end of a statement list gets its way
// out written after it.
#pragma once

#include "CodeBuilder.h"
#include "CodeView.h"

namespace structure {

namespace analysis {

/// Marks the ways out of `program` from what `facts` says of the blocks
/// whose edges go to exit; the program runs exactly the same paths.
void name_ways_out(CodeProgram &program, const CodeFacts &facts);

} // namespace analysis

} // namespace structure

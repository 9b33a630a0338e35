// The `--code` output: each routine's code view as indented pseudo-code on
// standard output.
//
// A routine is headed as in the reports (`<NAME>:` for objdump and ELF
// input; a listing has no heading) and followed by an empty line. Four
// spaces per level, up to `kCodeIndentLimit` levels; a line nested deeper
// is indented that far and begins with its level, `/* level 40 */ `. A block
// statement is its label, its address range and the names it calls (`B7
// 0040100e..00401020 calls foo, bar`); a block that a goto names has a label
// line (`B7:`) before it. Conditions are the leaf texts joined by `&&`, `||`
// and `!`; a leaf that runs its block is written
// `(B7, TEXT)`, the comma saying that B7 runs before its test is read. A
// block that ends in an indirect jump whose targets are not known carries
// the comment `// jump target unknown`.
#pragma once

#include "CodeFacts.h"
#include "CodeView.h"
#include "RoutineOutcome.h"

#include <ostream>

namespace structure {

/// The deepest level whose lines are indented further than the one above.
constexpr int kCodeIndentLimit = 32;

/// Writes the code view of `outcome`'s routine: its heading, then
/// `program`, or for a refused or stuck routine its error line as a
/// comment. `facts` may be null (then blocks show no instructions, calls
/// or marks). `compact` leaves the instructions out.
void write_code_report(std::ostream &out, const RoutineOutcome &outcome,
                       const analysis::CodeProgram *program,
                       const InstructionFacts *facts, bool compact = false);

} // namespace structure

// Else-if chains: an `else` that runs a test block and then an `if` on that
// block's branch becomes an `else` of that one `if`, the block run by the
// condition's first leaf, so the chain reads `} else if (B3, ...) {` at one
// depth instead of nesting one level per arm.
#pragma once

#include "CodeView.h"

namespace structure {

namespace analysis {

/// Folds, in every `else` of `program` that holds exactly a placed block B
/// and an `if` whose condition's first leaf tests B without running it, B
/// into that leaf (`runs`). A block that a `goto` names stays where it is.
/// The program runs the same block sequences; walks without recursion.
void fold_else_if_tests(CodeProgram &program);

} // namespace analysis

} // namespace structure

// The run sequence behind the command line: each input read through the
// library's entry (Structure.h), each routine's reports and structured
// output written as it comes.
#pragma once

#include "CommandLine.h"
#include "Structure.h"

namespace structure {

/// Runs the tool on the input that `options` names, which has been parsed
/// without error and asks for neither help nor version. Returns the exit
/// status.
int run(const Options &options);

} // namespace structure

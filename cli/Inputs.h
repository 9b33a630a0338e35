// The run's input: the file that the command line names, or standard input,
// opened and told apart by format (ELF file or archive, objdump text,
// listing), then handed to the routine source of that format.
#pragma once

#include "CommandLine.h"

namespace structure {

/// Opens the input that `options` names and runs the routine source of its
/// format. Returns the run's status.
int run_input(const Options &options);

} // namespace structure

// The run's input: the file that the command line names, or standard input,
// opened and told apart by format (ELF file or archive, objdump text,
// listing), then handed to the routine source of that format.
#pragma once

#include "CommandLine.h"

#include <istream>
#include <string>

namespace structure {

/// Opens the input that `options` names and runs the routine source of its
/// format. Returns the run's status.
int run_input(const Options &options);

/// Whether reading the run's input failed; then writes the error line.
/// Checked wherever a reader's result is about to be used, so that a read
/// error is never taken for the end of the input.
bool read_failed(const std::string &name);

/// Appends the rest of `stream` to `*text` within `kMaxHeldBytes`; false,
/// with the error line written, when the stream holds more or cannot be
/// read. `what` says what is held, for that line.
bool hold_input(std::istream &stream, std::string *text,
                const std::string &name, const char *what);

} // namespace structure

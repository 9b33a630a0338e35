// The read's input: a file, standard input or bytes held in memory, told
// apart by format (ELF file or archive, objdump text, listing) and handed to
// the routine source of that format.
#pragma once

#include "ReadContext.h"

#include <istream>
#include <string>

namespace structure {

/// Opens the file at `path` ("-" for standard input) and runs the routine
/// source of its format. Returns the read's status.
int read_path(const std::string &path, ReadContext &context);

/// Runs the routine source of the format of `bytes`, named `name`.
int read_bytes(std::string bytes, const std::string &name,
               ReadContext &context);

/// Appends the rest of `stream` to `*text` within `kMaxHeldBytes`; false,
/// with the error line kept, when the stream holds more or cannot be read.
/// `what` says what is held, for that line.
bool hold_input(std::istream &stream, std::string *text,
                const std::string &name, const char *what,
                ReadContext &context);

} // namespace structure

// The routine sources: each input format read into routines, which go one
// by one (or on several threads, in file order) through the per-routine
// work to the read's callback. Each returns the read's status.
#pragma once

#include "ReadContext.h"

#include <istream>
#include <string>

namespace structure {

class MappedFile;

/// A listing: one routine.
int read_listing_routine(std::istream &stream, const std::string &name,
                         ReadContext &context);

/// Objdump text: every routine, or with `functions` (or for a list) first
/// a check that every name is a routine's (which needs the text twice: held
/// in memory when it cannot be read again, `seekable` false). `prefix` is
/// text that comes before what `stream` holds.
int read_objdump_routines(std::istream &stream, std::string prefix,
                          bool seekable, const std::string &name,
                          ReadContext &context);

/// An ELF file or archive, held in memory: every routine, or those that
/// `functions` names, each checked to be a routine's before any is read.
int read_elf_routines(std::string bytes, const std::string &name,
                      ReadContext &context);

/// The same for an ELF file or archive mapped in memory.
int read_mapped_elf_routines(const MappedFile &file, const std::string &name,
                             ReadContext &context);

} // namespace structure

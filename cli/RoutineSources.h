// The routine sources: each input format read into routines, which go one
// by one (or on several threads, in file order) through the per-routine
// work. Each returns the run's status for its input.
#pragma once

#include "CommandLine.h"

#include <istream>
#include <string>

namespace structure {

/// A listing: one routine, its reports straight to standard error.
int run_listing(std::istream &stream, const std::string &name,
                const Options &options);

/// Objdump text, read twice (held in memory when it cannot be read again):
/// first for the routines' names, which `--function` checks, and for the
/// calls that never return; then every wanted routine is reported.
int run_objdump(std::istream &stream, std::string prefix, bool seekable,
                const std::string &name, const Options &options);

/// An ELF file or archive, held in memory: every routine, or those that
/// `--function` names, each checked to be a routine's before any output.
int run_elf(std::string bytes, const std::string &name, const Options &options);

} // namespace structure

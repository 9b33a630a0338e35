// The command line of `structure`: `structure [OPTIONS] FILE...`, with the
// habits of binutils.
//
// Options may stand anywhere among the FILEs; `--` ends them, so that a
// FILE beginning with `-` can be named; `-` as FILE is standard input. An
// option that takes a value reads it from the next argument or after `=`
// (`--function=main`); short options may be bundled (`-qj4`). When the
// first FILE is a listing, every argument after it is ignored: it is read
// in two steps, the arguments up to the first FILE, then, once the first
// FILE is known to be no listing, the others. Every option is one entry of
// the table in CommandLine.cpp, which also writes the usage text, and one
// field of `Options`.
#pragma once

#include <string>
#include <vector>

namespace structure {

/// What the command line asks for.
struct Options {
  /// The first FILE; "-" for standard input. Empty when none was given.
  std::string file;
  /// Every FILE, in order (the first one alone until the other arguments
  /// are read).
  std::vector<std::string> files;
  /// The arguments after the first FILE, in order: ignored when it is a
  /// listing, else read as more options and FILEs.
  std::vector<std::string> extra_arguments;
  /// A `--` came before the first FILE: the other arguments are FILEs.
  bool options_ended = false;
  /// `--function NAME`, in command-line order, repeats included: report only
  /// the routines with one of these names.
  std::vector<std::string> functions;
  /// `--fragments`: also reduce and report the code that giving up a loop's
  /// side entries and exits cut off from the entry, as fragments.
  bool fragments = false;
  /// `--dot`: write each routine's graph with its regions as DOT to
  /// standard output.
  bool dot = false;
  /// `--dot=DIR`: the folder each routine's DOT file goes to, or, holding
  /// `%`, the path of each with `%` standing for the routine's name and
  /// address; empty for standard output.
  std::string dot_target;
  /// `--json`: write the run's results as one JSON document to standard
  /// output.
  bool json = false;
  /// `--code`: write each routine's code view (structured pseudo-code) to
  /// standard output.
  bool code = false;
  /// `--compact`: with `--code`, block lines only, without their
  /// instructions.
  bool compact = false;
  /// `--html`: write the run's results as one self-contained HTML page to
  /// standard output.
  bool html = false;
  /// `--quiet` or `-q`: leave the three reports out (error lines stay).
  bool quiet = false;
  /// `--list`: write the names of the routines (those that `--function`
  /// names, when given), one a line, to standard output, instead of the
  /// reports.
  bool list = false;
  /// `--jobs N` or `-j N`: analyse the routines of one input on N threads,
  /// writing them in file order exactly as one thread does.
  int jobs = 1;
  /// The value of a `--jobs` that is no whole number from 1 to 256 (a usage
  /// error), else empty.
  std::string bad_jobs;
  /// `--demangle` or `-C`: show and select routines by their demangled C++
  /// names, and demangle callees.
  bool demangle = false;
  /// `--help` or `-h`: write the usage and do nothing else.
  bool help = false;
  /// `--version`: write the version and do nothing else.
  bool version = false;
};

/// Reads the arguments after the program name into `*options`. Returns
/// false on a usage error (an unknown option, an option without its value or
/// with a value it does not take, no FILE), with `*error` holding the
/// one-line message, "structure: ..." without a line end. Two of `--dot`,
/// `--json`, `--code`, `--html` and `--list` together are a usage error: each
/// writes to standard output. `--help` and `--version` end the reading where
/// they stand: what follows is not read, and FILE is not needed.
bool parse_command_line(const std::vector<std::string> &arguments,
                        Options *options, std::string *error);

/// Reads the arguments after the first FILE of `first` (as
/// `parse_command_line` filled it) into `*options`, a copy of `first` with
/// their options and FILEs added. False on a usage error, as above; `--json`
/// with several FILEs is one.
bool parse_other_arguments(const Options &first, Options *options,
                           std::string *error);

/// The usage text for `--help`, ending in a line feed.
std::string usage_text();

/// The text for `--version`, "structure VERSION\n".
std::string version_text();

} // namespace structure

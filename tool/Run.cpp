// The run sequence: opens the input, tells a listing from objdump text,
// reads the routines and takes each one through `report_routine`.
//
// A listing is one routine and its reports go straight to standard error.
// Objdump text is read one routine at a time; each routine's heading and
// reports are collected and written in one piece, and its graph is freed
// before the next routine is read, so memory follows the largest routine.
#include "Run.h"

#include "ListingReader.h"
#include "ObjdumpReader.h"
#include "StructuralAnalysis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <unistd.h>

/// The graph of a listing run. It is deliberately never freed: it lives until
/// the process ends, and holding it in a global with external linkage keeps
/// it reachable for leak checkers (the optimiser may drop a file-local one).
ir::ControlFlowGraph *run_graph = nullptr;

namespace {

/// The name that messages give standard input.
const char kStandardInputName[] = "<stdin>";

/// Standard input read with plain `read` calls in large blocks: faster than
/// `std::cin`, which stays synchronised with C stdio.
class StandardInputBuffer : public std::streambuf {
public:
  StandardInputBuffer() : block(std::size_t(1) << 16) {}

protected:
  int_type underflow() override {
    ssize_t got;
    do
      got = ::read(0, block.data(), block.size());
    while (got < 0 && errno == EINTR);
    if (got <= 0)
      return traits_type::eof();
    setg(block.data(), block.data(), block.data() + got);
    return traits_type::to_int_type(block[0]);
  }

private:
  std::vector<char> block;
};

int cannot_open(const std::string &path, int error_number) {
  const char *reason =
      error_number != 0 ? std::strerror(error_number) : "unknown error";
  std::cerr << "structure: cannot open '" << path << "': " << reason << "\n";
  return kStatusRefused;
}

int usage_error(const std::string &message) {
  std::cerr << "structure: " << message << "\n";
  return kStatusUsage;
}

/// The rest of `stream` appended to `*text`.
void append_rest(std::istream &stream, std::string *text) {
  std::ostringstream rest;
  rest << stream.rdbuf();
  *text += rest.str();
}

int run_listing(std::istream &stream, const std::string &name,
                const Options &options) {
  ListingError error;
  BlockSpanTable spans;
  RoutineCase routine;
  routine.graph = read_listing(stream, &error, &spans);
  if (routine.graph == nullptr)
    routine.error = format_listing_error(name, error);
  else
    routine.spans = &spans;
  run_graph = routine.graph;
  return report_routine(routine, options, std::cerr);
}

bool is_wanted(const Options &options, const std::string &name) {
  return options.functions.empty() ||
         std::find(options.functions.begin(), options.functions.end(), name) !=
             options.functions.end();
}

/// The one line for an error of the objdump reader.
std::string reader_error(const std::string &name, const ObjdumpReader &reader) {
  ListingError error;
  error.line = reader.error_line();
  error.what = reader.error();
  return format_listing_error(name, error);
}

/// Reads the routines that `stream` (after `prefix`) holds and reports the
/// wanted ones. With `check_only`, reports nothing and fills `*names` with
/// the name of every routine instead. Returns the highest status.
int run_objdump_routines(std::istream &stream, const std::string &prefix,
                         const std::string &name, const Options &options,
                         bool check_only, std::set<std::string> *names) {
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  int status = kStatusReported;
  bool any = false;
  std::ostringstream reports;
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    if (result == ObjdumpReader::End)
      break;
    if (result == ObjdumpReader::Failed) {
      std::cerr << reader_error(name, reader) << "\n";
      return std::max(status, static_cast<int>(kStatusRefused));
    }
    any = true;
    if (check_only) {
      names->insert(routine.name);
      continue;
    }
    if (!is_wanted(options, routine.name))
      continue;

    RoutineCase routine_case;
    routine_case.has_name = true;
    routine_case.name = routine.name;
    routine_case.address = routine.address;
    routine_case.address_text = routine.address_text;
    BlockSpanTable spans;
    std::unique_ptr<ir::ControlFlowGraph> graph;
    if (result == ObjdumpReader::Refused) {
      routine_case.error = reader_error(name, reader);
    } else {
      graph.reset(build_routine_graph(routine, &spans));
      routine_case.graph = graph.get();
      routine_case.spans = &spans;
    }
    reports.str(std::string());
    status = std::max(status, report_routine(routine_case, options, reports));
    const std::string text = reports.str();
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (!any) {
    std::cerr << "structure: no routines in '" << name << "'\n";
    return kStatusRefused;
  }
  return status;
}

/// Objdump text: every routine, or with `--function` first a check that
/// every name is a routine's (which needs the text twice: held in memory
/// when it cannot be read again).
int run_objdump(std::istream &stream, std::string prefix, bool seekable,
                const std::string &name, const Options &options) {
  if (!options.extra_arguments.empty())
    return usage_error("unexpected argument '" + options.extra_arguments[0] +
                       "' after FILE (options come before FILE)");
  if (options.functions.empty())
    return run_objdump_routines(stream, prefix, name, options, false, nullptr);

  std::istringstream held;
  std::istream *input = &stream;
  std::streampos start = 0;
  if (seekable) {
    start = stream.tellg();
  } else {
    append_rest(stream, &prefix);
    held.str(prefix);
    prefix.clear();
    input = &held;
  }
  std::set<std::string> names;
  {
    const int status =
        run_objdump_routines(*input, prefix, name, options, true, &names);
    if (status != kStatusReported)
      return status;
  }
  for (const std::string &wanted : options.functions)
    if (names.count(wanted) == 0) {
      std::cerr << "structure: no routine named '" << wanted << "' in '" << name
                << "'\n";
      return kStatusRefused;
    }
  input->clear();
  input->seekg(start);
  return run_objdump_routines(*input, prefix, name, options, false, nullptr);
}

/// Tells the formats apart and runs the one that `stream` holds.
int run_stream(std::istream &stream, const std::string &name, bool seekable,
               const Options &options) {
  std::string consumed;
  const std::streampos start = seekable ? stream.tellg() : std::streampos(0);
  const bool objdump = is_objdump_text(stream, seekable ? nullptr : &consumed);
  if (seekable) {
    stream.clear();
    stream.seekg(start);
    consumed.clear();
  }
  if (objdump)
    return run_objdump(stream, consumed, seekable, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and '" + name +
                       "' is a listing");
  return run_listing(stream, name, options);
}

int run_standard_input(const Options &options) {
  StandardInputBuffer buffer;
  std::istream input(&buffer);
  std::string consumed;
  if (is_objdump_text(input, &consumed))
    return run_objdump(input, consumed, false, kStandardInputName, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and "
                       "standard input holds a listing");
  // A listing is read twice: hold it in memory.
  append_rest(input, &consumed);
  std::istringstream listing(consumed);
  return run_listing(listing, kStandardInputName, options);
}

} // namespace

int report_routine(const RoutineCase &routine, const Options &options,
                   std::ostream &reports) {
  if (routine.has_name)
    reports << "<" << routine.name << ">:\n";
  if (routine.graph == nullptr) {
    reports << routine.error << "\n";
    return kStatusRefused;
  }
  analysis::StructuralAnalysis analysis(routine.graph);
  analysis.report_stream = &reports;
  analysis.fragments_mode = options.fragments;
  if (!analysis.run()) {
    reports << "structure: internal error: reduction cannot progress "
               "(change != false, StructuralAnalysis.cpp:322)\n";
    return kStatusStuck;
  }
  return kStatusReported;
}

int run(const Options &options) {
  if (options.file == "-")
    return run_standard_input(options);

  const std::string &path = options.file;
  errno = 0;
  std::ifstream file(path);
  if (!file)
    return cannot_open(path, errno);
  // Opening a directory succeeds; reading it would not.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored))
    return cannot_open(path, EISDIR);
  const bool seekable = file.tellg() != std::streampos(-1);
  // The file stays open while the analysis runs.
  return run_stream(file, path, seekable, options);
}

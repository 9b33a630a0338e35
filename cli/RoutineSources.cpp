// The routine sources of the three input formats.
//
// A listing is one routine and its reports go straight to standard error.
// Objdump text is read one routine at a time, twice: first for what the
// routines call, then for the reports; each routine's heading and reports
// are collected and written in one piece, and its graph is freed before the
// next routine is read, so memory follows the largest routine.
#include "RoutineSources.h"

#include "ColdParts.h"
#include "ElfReader.h"
#include "InputLimits.h"
#include "InputStreams.h"
#include "Inputs.h"
#include "ListingReader.h"
#include "NoReturn.h"
#include "ObjdumpReader.h"
#include "Outputs.h"
#include "RoutineNames.h"
#include "RoutineWork.h"
#include "Run.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace structure {

/// The graph of a listing run. It is deliberately never freed: it lives until
/// the process ends, and holding it in a global with external linkage keeps
/// it reachable for leak checkers (the optimiser may drop a file-local one).
ir::ControlFlowGraph *run_graph = nullptr;

namespace {

/// The one line for an error of the objdump reader.
std::string reader_error(const std::string &name, const ObjdumpReader &reader) {
  ListingError error;
  error.line = reader.error_line();
  error.what = reader.error();
  return format_listing_error(name, error);
}

/// Reads the routines that `stream` (after `prefix`) holds and reports the
/// wanted ones, their calls of functions that never return made exits
/// first. With `check_only`, reports nothing and adds every routine to
/// `*noreturn` instead, and appends its shown name to `*names`; with
/// `check_only` and no `names`, writes no error either. Returns the highest
/// status.
int run_objdump_routines(std::istream &stream, const std::string &prefix,
                         const std::string &name, const Options &options,
                         bool check_only, std::vector<std::string> *names,
                         std::vector<uint64_t> *addresses,
                         NoReturnInference *noreturn, ColdParts *cold) {
  note_input_format("objdump text");
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  int status = kStatusReported;
  bool any = false;
  RoutineQueue queue(options);
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    if (read_failed(name))
      return std::max(queue.finish(), static_cast<int>(kStatusRefused));
    if (result == ObjdumpReader::End)
      break;
    if (result == ObjdumpReader::Failed) {
      status = std::max(status, queue.finish());
      if (!(check_only && names == nullptr))
        run_error_line(reader_error(name, reader));
      return std::max(status, static_cast<int>(kStatusRefused));
    }
    any = true;
    if (check_only) {
      if (result == ObjdumpReader::Found)
        noreturn->add_routine(routine);
      cold->add(routine, result == ObjdumpReader::Found);
      if (names == nullptr)
        continue;
      names->push_back(routine.name);
      addresses->push_back(routine.address);
      continue;
    }
    if (cold->joins(routine.name))
      continue;
    if (!is_wanted(options, shown_name(routine.name, options), routine.address))
      continue;

    auto named = std::make_shared<NamedRoutine>();
    named->error =
        result == ObjdumpReader::Refused ? reader_error(name, reader) : "";
    named->routine = std::move(routine);
    routine = Routine();
    if (named->error.empty())
      cold->join(&named->routine);
    noreturn->mark_calls(&named->routine);
    queue.add(named, nullptr);
  }
  status = std::max(status, queue.finish());
  if (!any && !(check_only && names == nullptr)) {
    run_error_line("structure: no routines in '" + name + "'");
    return kStatusRefused;
  }
  return status;
}

} // namespace

int run_listing(std::istream &stream, const std::string &name,
                const Options &options) {
  note_input_format("x86 listing");
  ListingError error;
  ListingDetails details;
  details.want_instructions = wants_code_view(options);
  RoutineCase routine;
  run_graph = read_listing(stream, &error, details).release();
  if (read_failed(name))
    return kStatusRefused;
  routine.graph = run_graph;
  if (routine.graph == nullptr)
    routine.error = format_listing_error(name, error);
  else
    routine.spans = &details.spans;
  if (routine.graph != nullptr && details.want_instructions)
    routine.instructions = &details.instructions;
  if (options.list) {
    if (routine.graph == nullptr) {
      run_error_line(routine.error);
      return kStatusRefused;
    }
    return write_names({details.name}, {0}, options);
  }
  return report_routine(routine, options, std::cerr);
}

int run_objdump(std::istream &stream, std::string prefix, bool seekable,
                const std::string &name, const Options &options) {
  if (!options.extra_arguments.empty())
    return usage_error("unexpected argument '" + options.extra_arguments[0] +
                       "' after FILE (options come before FILE)");
  std::unique_ptr<HeldText> held_text;
  std::istream held(nullptr);
  std::istream *input = &stream;
  std::streampos start = 0;
  if (seekable) {
    start = stream.tellg();
  } else {
    if (!hold_input(stream, &prefix, name, "objdump text to read twice"))
      return kStatusRefused;
    held_text = std::make_unique<HeldText>(std::move(prefix));
    prefix.clear();
    held.rdbuf(held_text.get());
    input = &held;
  }
  NoReturnInference noreturn;
  ColdParts cold;
  if (options.functions.empty() && !options.list) {
    // Errors are the reporting pass's to write, after the routines before
    // them.
    run_objdump_routines(*input, prefix, name, options, true, nullptr, nullptr,
                         &noreturn, &cold);
  } else {
    std::vector<std::string> read_names;
    std::vector<uint64_t> read_addresses;
    const int status =
        run_objdump_routines(*input, prefix, name, options, true, &read_names,
                             &read_addresses, &noreturn, &cold);
    if (status != kStatusReported)
      return status;
    // A cold part is no routine of its own.
    std::vector<std::string> names;
    std::vector<uint64_t> addresses;
    for (std::size_t i = 0; i < read_names.size(); ++i)
      if (!cold.joins(read_names[i])) {
        names.push_back(shown_name(read_names[i], options));
        addresses.push_back(read_addresses[i]);
      }
    if (!functions_found(names, addresses, name, options))
      return kStatusRefused;
    if (options.list)
      return write_names(names, addresses, options);
  }
  noreturn.solve();
  input->clear();
  input->seekg(start);
  return run_objdump_routines(*input, prefix, name, options, false, nullptr,
                              nullptr, &noreturn, &cold);
}

int run_elf(std::string bytes, const std::string &name,
            const Options &options) {
  if (!options.extra_arguments.empty())
    return usage_error("unexpected argument '" + options.extra_arguments[0] +
                       "' after FILE (options come before FILE)");
  note_input_format(bytes.compare(0, 8, "!<arch>\n") == 0 ? "ELF archive"
                                                          : "ELF file");
  ElfReader reader(std::move(bytes));
  reader.set_instruction_text(wants_code_view(options));
  if (!reader.open()) {
    run_error_line("structure: cannot read '" + name + "': " + reader.error());
    return kStatusRefused;
  }
  if (reader.routine_count() == 0) {
    run_error_line("structure: no routines in '" + name + "'" +
                   (reader.is_stripped()
                        ? " (it is stripped, and no code was found without "
                          "symbols)"
                        : ""));
    return kStatusRefused;
  }
  std::vector<std::string> names;
  std::vector<uint64_t> addresses;
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    names.push_back(shown_name(reader.routine_name(i), options));
    addresses.push_back(reader.routine_address(i));
  }
  if (!functions_found(names, addresses, name, options))
    return kStatusRefused;
  if (options.list)
    return write_names(names, addresses, options);
  RoutineQueue queue(options);
  const std::size_t count = reader.routine_count();
  for (std::size_t i = 0, next = 0; i < count; i = next) {
    // The routine and its aliases, read and analysed once under the first
    // wanted name.
    for (next = i + 1; next < count && reader.is_alias(next); ++next) {
    }
    std::shared_ptr<NamedRoutine> named;
    std::size_t first = 0;
    for (std::size_t j = i; j < next; ++j) {
      if (!is_wanted(options, names[j], addresses[j]))
        continue;
      if (!named) {
        named = std::make_shared<NamedRoutine>();
        first = j;
      } else {
        named->aliases.push_back(reader.routine_name(j));
      }
    }
    if (!named)
      continue;
    ElfReader *elf = &reader;
    queue.add(named, [elf, first, named] {
      elf->read_routine(first, &named->routine);
    });
  }
  return queue.finish();
}

} // namespace structure

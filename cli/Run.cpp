// The run sequence: opens the input, tells a listing from objdump text,
// reads the routines and takes each one through `report_routine`.
//
// A listing is one routine and its reports go straight to standard error.
// Objdump text is read one routine at a time; each routine's heading and
// reports are collected and written in one piece, and its graph is freed
// before the next routine is read, so memory follows the largest routine.
#include "Run.h"

#include "CodeBuilder.h"
#include "CodeFacts.h"
#include "CodeReport.h"
#include "CodeStructurer.h"
#include "DotReport.h"
#include "ElfReader.h"
#include "InputLimits.h"
#include "InputStreams.h"
#include "JsonReport.h"
#include "ListingReader.h"
#include "ObjdumpReader.h"
#include "OrderedWork.h"
#include "StructuralAnalysis.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <string_view>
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

/// What `--dot`, `--json` and `--code` write to standard output while a run
/// goes on:
/// each routine that passes through `report_routine`, whichever reader made
/// it, and for JSON the run's own error line at the end.
class StructuredOutput {
public:
  StructuredOutput(const Options &options, const std::string &name)
      : dot(options.dot), code(options.code), compact(options.compact) {
    if (options.json)
      json = std::make_unique<JsonReport>(std::cout, name);
  }
  void add(const RoutineOutcome &outcome) {
    if (dot)
      write_dot_report(std::cout, outcome);
    if (code)
      write_code_report(std::cout, outcome, outcome.code, outcome.facts,
                        compact);
    if (json)
      json->add_routine(outcome);
  }
  /// The bytes `add` writes for `outcome`; touches nothing shared, so that
  /// the worker threads can make them.
  std::string text_of(const RoutineOutcome &outcome) const {
    if (json)
      return JsonReport::routine_text(outcome);
    std::ostringstream text;
    if (dot)
      write_dot_report(text, outcome);
    if (code)
      write_code_report(text, outcome, outcome.code, outcome.facts, compact);
    return text.str();
  }
  /// Writes what `text_of` made, as `add` would have.
  void add_text(const std::string &text) {
    if (json)
      json->add_routine_text(text);
    else
      std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  void note_run_error(const std::string &line) {
    if (run_error.empty())
      run_error = line;
  }
  void finish() {
    if (json)
      json->finish(run_error);
    std::cout.flush();
  }

private:
  bool dot;
  bool code;
  bool compact;
  std::unique_ptr<JsonReport> json;
  std::string run_error;
};

/// The structured output of the run in progress; set by `run` for its
/// duration.
StructuredOutput *structured_output = nullptr;

/// Writes an error line that ends the run (or the reading of its input) to
/// standard error, and keeps it for the JSON document.
void run_error_line(const std::string &line) {
  std::cerr << line << "\n";
  if (structured_output != nullptr)
    structured_output->note_run_error(line);
}

int cannot_open(const std::string &path, int error_number) {
  const char *reason =
      error_number != 0 ? std::strerror(error_number) : "unknown error";
  run_error_line("structure: cannot open '" + path + "': " + reason);
  return kStatusRefused;
}

int usage_error(const std::string &message) {
  run_error_line("structure: " + one_line(message));
  return kStatusUsage;
}

/// The error line for an input of more than `kMaxHeldBytes` that must be
/// held whole.
void refuse_held(const std::string &name, const char *what) {
  run_error_line("structure: cannot read '" + name + "': more than " +
                 size_text(kMaxHeldBytes) + " of " + what +
                 " to hold in memory");
}

/// Appends the rest of `stream` to `*text` within `kMaxHeldBytes`; false,
/// with the error line written, when the stream holds more. `what` says
/// what is held, for that line.
bool hold_input(std::istream &stream, std::string *text,
                const std::string &name, const char *what) {
  if (hold_rest(stream, text, kMaxHeldBytes))
    return true;
  refuse_held(name, what);
  return false;
}

int write_names(const std::vector<std::string> &names,
                const std::vector<uint64_t> &addresses, const Options &options);

/// What the structured output writes for the analysed routine.
std::string structured_text(const RoutineCase &routine,
                            const AnalysedRoutine &analysed,
                            const Options &options);

/// Whether the run builds each routine's code view.
bool wants_code_view(const Options &options) {
  return options.code || options.json;
}

int run_listing(std::istream &stream, const std::string &name,
                const Options &options) {
  ListingError error;
  ListingDetails details;
  details.want_instructions = wants_code_view(options);
  RoutineCase routine;
  routine.graph = read_listing(stream, &error, details);
  if (routine.graph == nullptr)
    routine.error = format_listing_error(name, error);
  else
    routine.spans = &details.spans;
  run_graph = routine.graph;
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

/// The address that a `--function` value names: `0x` and one to sixteen
/// hexadecimal digits; false for any other value (a name).
bool parse_start_address(const std::string &value, uint64_t *address) {
  if (value.size() < 3 || value.size() > 18 || value[0] != '0' ||
      (value[1] != 'x' && value[1] != 'X'))
    return false;
  uint64_t result = 0;
  for (std::size_t i = 2; i < value.size(); ++i) {
    const char c = value[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    result = result << 4 | digit;
  }
  *address = result;
  return true;
}

/// Whether `--function` value `wanted` selects the routine `name` that
/// starts at `address`: by its name, or by its start address.
bool selects(const std::string &wanted, const std::string &name,
             uint64_t address) {
  if (wanted == name)
    return true;
  uint64_t start = 0;
  return parse_start_address(wanted, &start) && start == address;
}

bool is_wanted(const Options &options, const std::string &name,
               uint64_t address) {
  if (options.functions.empty())
    return true;
  for (const std::string &wanted : options.functions)
    if (selects(wanted, name, address))
      return true;
  return false;
}

/// The name a routine is shown and selected by: as the input writes it, or
/// demangled with `--demangle`. Names that are no C++ names, do not demangle,
/// or are longer than 4,096 characters (the demangler recurses on their
/// nesting) stay as they are.
std::string shown_name(const std::string &name, const Options &options) {
  if (!options.demangle || name.compare(0, 2, "_Z") != 0 || name.size() > 4096)
    return name;
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : name;
  std::free(text);
  return result;
}

/// Whether every `--function` value selects one of the routines `names`
/// (starting at `addresses`); otherwise writes the error line for the first
/// that selects none.
bool functions_found(const std::vector<std::string> &names,
                     const std::vector<uint64_t> &addresses,
                     const std::string &file, const Options &options) {
  const std::set<std::string> known(names.begin(), names.end());
  const std::set<uint64_t> starts(addresses.begin(), addresses.end());
  for (const std::string &wanted : options.functions) {
    if (known.count(wanted) != 0)
      continue;
    uint64_t address = 0;
    if (!parse_start_address(wanted, &address)) {
      run_error_line("structure: no routine named '" + wanted + "' in '" +
                     file + "'");
      return false;
    }
    if (starts.count(address) == 0) {
      run_error_line("structure: no routine named or starting at '" + wanted +
                     "' in '" + file + "'");
      return false;
    }
  }
  return true;
}

/// `--list`: the wanted names of `names`, one a line, to standard output.
int write_names(const std::vector<std::string> &names,
                const std::vector<uint64_t> &addresses,
                const Options &options) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (is_wanted(options, names[i], addresses[i]))
      text += names[i] + "\n";
  std::cout << text << std::flush;
  return kStatusReported;
}

/// The one line for an error of the objdump reader.
std::string reader_error(const std::string &name, const ObjdumpReader &reader) {
  ListingError error;
  error.line = reader.error_line();
  error.what = reader.error();
  return format_listing_error(name, error);
}

/// One routine of a file of many on its way to its reports: analysed (on
/// any thread), then written (on the run's thread, in file order).
struct NamedRoutine {
  Routine routine;
  /// The reader's error line when it refused the routine, else empty.
  std::string error;
  RoutineCase routine_case;
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph;
  std::ostringstream reports;
  AnalysedRoutine analysed;
  /// What the structured output writes for the routine, when a worker
  /// thread made it (then the graph and analysis are freed before the
  /// routine's turn comes).
  std::string structured;
  bool has_structured = false;

  /// Frees the graph, the analysis and the instructions, which only the
  /// structured output reads once the reports are written: where they were
  /// made, so that the thread that allocated them also frees them.
  void release() {
    analysed.analysis.reset();
    graph.reset();
    routine = Routine();
    spans = BlockSpanTable();
    routine_case.graph = nullptr;
    routine_case.spans = nullptr;
    routine_case.instructions = nullptr;
  }
};

/// The analysis of `named`: its graph, or its error line, with the heading
/// and reports collected in `named.reports`.
void analyse_named_routine(NamedRoutine &named, const Options &options) {
  RoutineCase &routine_case = named.routine_case;
  routine_case.has_name = true;
  routine_case.name = shown_name(named.routine.name, options);
  routine_case.input_name = named.routine.name;
  routine_case.member = named.routine.member;
  routine_case.address = named.routine.address;
  routine_case.address_text = named.routine.address_text;
  if (!named.error.empty()) {
    routine_case.error = named.error;
  } else {
    named.graph.reset(build_routine_graph(named.routine, &named.spans));
    routine_case.graph = named.graph.get();
    routine_case.spans = &named.spans;
    routine_case.instructions = &named.routine.instructions;
  }
  named.analysed = analyse_routine(routine_case, options, named.reports);
}

/// Hands the analysed routine to the structured output, then writes its
/// heading and reports to standard error in one piece. Returns its status.
int write_named_routine(NamedRoutine &named, const Options &options) {
  if (named.has_structured)
    structured_output->add_text(named.structured);
  else
    hand_on(named.routine_case, named.analysed, options);
  const std::string text = named.reports.str();
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  return named.analysed.status;
}

/// The routines of one input on their way to the reports: with one job,
/// each analysed and written at once; with more, analysed on that many
/// threads and written in the order given.
class RoutineQueue {
public:
  explicit RoutineQueue(const Options &options) : options(options) {
    // A routine analysed ahead of one still in work waits with its texts
    // alone (its graph and analysis freed).
    const std::size_t per_thread = 32;
    if (options.jobs > 1)
      work = std::make_unique<OrderedWork>(options.jobs,
                                           per_thread * options.jobs);
  }
  /// Reports `named`, whose routine `read` fills first (on the analysing
  /// thread; may be empty).
  void add(std::shared_ptr<NamedRoutine> named, std::function<void()> read) {
    if (!work) {
      if (read)
        read();
      analyse_named_routine(*named, options);
      status = std::max(status, write_named_routine(*named, options));
      return;
    }
    const Options *opts = &options;
    work->submit(
        [named, read, opts] {
          if (read)
            read();
          analyse_named_routine(*named, *opts);
          if (structured_output != nullptr) {
            named->structured =
                structured_text(named->routine_case, named->analysed, *opts);
            named->has_structured = true;
          }
          named->release();
        },
        [this, named] {
          status = std::max(status, write_named_routine(*named, options));
        });
  }
  /// Writes every routine added; returns the highest status.
  int finish() {
    if (work)
      work->finish();
    return status;
  }

private:
  const Options &options;
  std::unique_ptr<OrderedWork> work;
  int status = kStatusReported;
};

/// Reads the routines that `stream` (after `prefix`) holds and reports the
/// wanted ones. With `check_only`, reports nothing and appends to `*names`
/// the shown name of every routine instead. Returns the highest status.
int run_objdump_routines(std::istream &stream, const std::string &prefix,
                         const std::string &name, const Options &options,
                         bool check_only, std::vector<std::string> *names,
                         std::vector<uint64_t> *addresses) {
  ObjdumpReader reader(stream, prefix);
  Routine routine;
  int status = kStatusReported;
  bool any = false;
  RoutineQueue queue(options);
  for (;;) {
    const ObjdumpReader::Result result = reader.next(&routine);
    if (result == ObjdumpReader::End)
      break;
    if (result == ObjdumpReader::Failed) {
      status = std::max(status, queue.finish());
      run_error_line(reader_error(name, reader));
      return std::max(status, static_cast<int>(kStatusRefused));
    }
    any = true;
    if (check_only) {
      names->push_back(shown_name(routine.name, options));
      addresses->push_back(routine.address);
      continue;
    }
    if (!is_wanted(options, shown_name(routine.name, options), routine.address))
      continue;

    auto named = std::make_shared<NamedRoutine>();
    named->error =
        result == ObjdumpReader::Refused ? reader_error(name, reader) : "";
    named->routine = std::move(routine);
    routine = Routine();
    queue.add(named, nullptr);
  }
  status = std::max(status, queue.finish());
  if (!any) {
    run_error_line("structure: no routines in '" + name + "'");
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
  if (options.functions.empty() && !options.list)
    return run_objdump_routines(stream, prefix, name, options, false, nullptr,
                                nullptr);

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
  std::vector<std::string> names;
  std::vector<uint64_t> addresses;
  {
    const int status = run_objdump_routines(*input, prefix, name, options, true,
                                            &names, &addresses);
    if (status != kStatusReported)
      return status;
  }
  if (!functions_found(names, addresses, name, options))
    return kStatusRefused;
  if (options.list)
    return write_names(names, addresses, options);
  input->clear();
  input->seekg(start);
  return run_objdump_routines(*input, prefix, name, options, false, nullptr,
                              nullptr);
}

/// An ELF file or archive, held in memory: every routine, or those that
/// `--function` names, each checked to be a routine's before any output.
int run_elf(std::string bytes, const std::string &name,
            const Options &options) {
  if (!options.extra_arguments.empty())
    return usage_error("unexpected argument '" + options.extra_arguments[0] +
                       "' after FILE (options come before FILE)");
  ElfReader reader(std::move(bytes));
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
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    if (!is_wanted(options, names[i], addresses[i]))
      continue;
    auto named = std::make_shared<NamedRoutine>();
    ElfReader *elf = &reader;
    queue.add(named,
              [elf, i, named] { elf->read_routine(i, &named->routine); });
  }
  return queue.finish();
}

/// Holds an ELF file or archive whole, `head` and the rest of `stream`, and
/// reads it.
int run_held_elf(std::istream &stream, std::string head,
                 const std::string &name, const Options &options) {
  if (!hold_input(stream, &head, name, "ELF input"))
    return kStatusRefused;
  return run_elf(std::move(head), name, options);
}

/// Tells the formats apart in a stream that cannot be rewound and runs the
/// one it holds; what detection read is put back in front of the rest.
/// `listing_words` end the message for `--function` on a listing.
int run_unseekable(std::istream &stream, const std::string &name,
                   const Options &options, const std::string &listing_words) {
  std::string head(8, '\0');
  std::streambuf *source = stream.rdbuf();
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(
      0, source->sgetn(&head[0], static_cast<std::streamsize>(head.size())))));
  if (is_elf_input(head))
    return run_held_elf(stream, std::move(head), name, options);
  PrefixedInput rest(std::move(head), source);
  std::istream input(&rest);
  std::string consumed;
  if (is_objdump_text(input, &consumed))
    return run_objdump(input, consumed, false, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and " +
                       listing_words);
  PrefixedInput listing(std::move(consumed), &rest);
  std::istream listing_input(&listing);
  return run_listing(listing_input, name, options);
}

/// Tells the formats apart and runs the one that `stream` holds.
int run_stream(std::istream &stream, const std::string &name, bool seekable,
               const Options &options) {
  if (!seekable)
    return run_unseekable(stream, name, options, "'" + name + "' is a listing");
  const std::streampos start = stream.tellg();
  char head[8];
  stream.read(head, sizeof head);
  const bool elf = is_elf_input(
      std::string_view(head, static_cast<std::size_t>(stream.gcount())));
  stream.clear();
  if (elf) {
    // A file too large to hold is refused before it is read.
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg() - start;
    stream.clear();
    stream.seekg(start);
    std::string bytes;
    if (size > static_cast<std::streamoff>(kMaxHeldBytes)) {
      refuse_held(name, "ELF input");
      return kStatusRefused;
    }
    if (size > 0)
      bytes.reserve(static_cast<std::size_t>(size));
    return run_held_elf(stream, std::move(bytes), name, options);
  }
  stream.seekg(start);
  const bool objdump = is_objdump_text(stream);
  stream.clear();
  stream.seekg(start);
  if (objdump)
    return run_objdump(stream, "", true, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and '" + name +
                       "' is a listing");
  return run_listing(stream, name, options);
}

int run_standard_input(const Options &options) {
  StandardInputBuffer buffer;
  std::istream input(&buffer);
  // Input that begins like an ELF file (0x7f) or an archive ('!') used to be
  // told apart as a file, whose name the message gives.
  const int first = input.peek();
  const std::string listing_words =
      first == 0x7f || first == '!'
          ? "'" + std::string(kStandardInputName) + "' is a listing"
          : "standard input holds a listing";
  return run_unseekable(input, kStandardInputName, options, listing_words);
}

} // namespace

namespace {

/// The routine's code view: the structurer's, from the graph; the one
/// built from the region tree should the structurer's ever fail its own
/// placement check.
analysis::CodeProgram code_view(const RoutineCase &routine,
                                const analysis::StructuralAnalysis &analysis,
                                const InstructionFacts &facts) {
  std::vector<std::size_t> sizes;
  if (routine.spans != nullptr)
    for (const BlockSpan &span : *routine.spans)
      sizes.push_back(span.instruction_count);
  analysis::CodeStructureFigures figures;
  analysis::CodeProgram code = analysis::structure_code(
      *routine.graph, &facts, routine.spans != nullptr ? &sizes : nullptr,
      &figures);
  if (figures.plain)
    return analysis::build_code_view(analysis, &facts);
  // The view needs no more gotos than the routine has unstructured branches
  // and branches back from its cut-off code. Where the structured view
  // would need more, the region-tree view, which keeps to that bound, is
  // written instead when it needs fewer.
  if (figures.gotos > analysis.unstructured_branches().size()) {
    analysis::CodeViewCounts counts;
    analysis::CodeProgram tree =
        analysis::build_code_view(analysis, &facts, &counts);
    if (figures.gotos > counts.goto_bound && counts.gotos < figures.gotos)
      return tree;
  }
  return code;
}

/// Passes the routine's result to `use` as the structured output sees it,
/// with its code view when the output wants one.
template <typename Use>
void use_outcome(const RoutineCase &routine,
                 const analysis::StructuralAnalysis *analysis,
                 OutcomeStatus status, const std::string &error,
                 const Options &options, Use use) {
  std::unique_ptr<InstructionFacts> facts;
  analysis::CodeProgram code;
  const bool with_code = status == OutcomeStatus::Reported &&
                         wants_code_view(options) && analysis != nullptr;
  if (with_code) {
    static const std::vector<RoutineInstruction> none;
    facts = std::make_unique<InstructionFacts>(
        *routine.graph, routine.spans,
        routine.instructions != nullptr ? *routine.instructions : none);
    code = code_view(routine, *analysis, *facts);
  }
  RoutineOutcome outcome;
  outcome.code = with_code ? &code : nullptr;
  outcome.facts = facts.get();
  outcome.instructions = routine.instructions;
  outcome.has_name = routine.has_name;
  outcome.name = routine.name;
  outcome.input_name = routine.input_name;
  outcome.member = routine.member;
  outcome.address = routine.address;
  outcome.address_text = routine.address_text;
  outcome.status = status;
  outcome.error = error;
  outcome.graph = routine.graph;
  outcome.spans = routine.spans;
  outcome.analysis = analysis;
  use(outcome);
}

/// Hands the routine's result to the structured output, if any.
void add_outcome(const RoutineCase &routine,
                 const analysis::StructuralAnalysis *analysis,
                 OutcomeStatus status, const std::string &error,
                 const Options &options) {
  if (structured_output == nullptr)
    return;
  use_outcome(
      routine, analysis, status, error, options,
      [](const RoutineOutcome &outcome) { structured_output->add(outcome); });
}

std::string structured_text(const RoutineCase &routine,
                            const AnalysedRoutine &analysed,
                            const Options &options) {
  std::string text;
  use_outcome(routine, analysed.analysis.get(), analysed.outcome,
              analysed.error, options, [&text](const RoutineOutcome &outcome) {
                text = structured_output->text_of(outcome);
              });
  return text;
}

const char kStuckMessage[] = "structure: internal error: reduction cannot "
                             "progress (change != false, "
                             "StructuralAnalysis.cpp:322)";

int run_input(const Options &options) {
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

/// A stream that drops what is written to it (the reports under
/// `--quiet`).
class NullStream : public std::ostream {
public:
  NullStream() : std::ostream(nullptr) {}
};

} // namespace

AnalysedRoutine analyse_routine(const RoutineCase &routine,
                                const Options &options, std::ostream &reports) {
  AnalysedRoutine analysed;
  // Under --quiet a routine's heading is written only before its error.
  if (routine.has_name && (!options.quiet || routine.graph == nullptr))
    reports << "<" << routine.name << ">:\n";
  if (routine.graph == nullptr) {
    reports << routine.error << "\n";
    analysed.status = kStatusRefused;
    analysed.outcome = OutcomeStatus::Refused;
    analysed.error = routine.error;
    return analysed;
  }
  analysed.analysis =
      std::make_unique<analysis::StructuralAnalysis>(routine.graph);
  analysis::StructuralAnalysis &analysis = *analysed.analysis;
  NullStream discarded;
  analysis.report_stream = options.quiet ? &discarded : &reports;
  analysis.fragments_mode = options.fragments;
  analysis.reduce_cut_off_code = wants_code_view(options);
  if (!analysis.run()) {
    if (routine.has_name && options.quiet)
      reports << "<" << routine.name << ">:\n";
    reports << kStuckMessage << "\n";
    analysed.status = kStatusStuck;
    analysed.outcome = OutcomeStatus::Stuck;
    analysed.error = kStuckMessage;
    return analysed;
  }
  return analysed;
}

void hand_on(const RoutineCase &routine, const AnalysedRoutine &analysed,
             const Options &options) {
  add_outcome(routine, analysed.analysis.get(), analysed.outcome,
              analysed.error, options);
}

int report_routine(const RoutineCase &routine, const Options &options,
                   std::ostream &reports) {
  const AnalysedRoutine analysed = analyse_routine(routine, options, reports);
  hand_on(routine, analysed, options);
  return analysed.status;
}

int run(const Options &options) {
  if (!options.dot && !options.json && !options.code)
    return run_input(options);
  StructuredOutput output(options, options.file);
  structured_output = &output;
  const int status = run_input(options);
  output.finish();
  structured_output = nullptr;
  return status;
}

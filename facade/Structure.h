// The library's entry: one call from a path or bytes to the analysed
// routines of a listing, GNU objdump text, or ELF file or archive, read and
// analysed exactly as the `structure` tool reads and analyses them, with the
// tool's options.
//
// Each routine comes with its graph (with instructions and block spans),
// the structural analysis, the code view with its condition texts and
// switch values, and the text of its three reports; the writers below give
// every other output the tool writes (`--code`, `--dot`, `--json`), byte for
// byte. The defaults give what the tool gives for `--code` and `--json`.
//
// Routines are delivered one at a time, in file order, to a callback (so
// memory follows the largest routine), or collected by `analyse_file`.
// With `jobs` above 1 they are analysed on that many threads and still
// delivered in file order on the calling thread, byte for byte as with one.
#pragma once

#include "CodeFacts.h"
#include "CodeView.h"
#include "ControlFlowGraph.h"
#include "Routine.h"
#include "RoutineOutcome.h"
#include "StructuralAnalysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace structure {

class SpooledText;

/// Exit statuses of the tool, and the status of a read.
enum RunStatus {
  kStatusReported = 0,
  kStatusRefused = 1,
  kStatusUsage = 2,
  kStatusStuck = 3,
};

/// How to read and analyse, as the tool's options say it.
struct ReadOptions {
  /// `--function`: only the routines with one of these names (as shown,
  /// so demangled with `demangle`, or as the input writes them), or, for
  /// `0x` and hexadecimal digits, those starting at that address, else
  /// those holding it; every routine when empty. Each must select a
  /// routine, else the read is refused. Needs objdump or ELF input.
  std::vector<std::string> functions;
  /// `--fragments`: also reduce and report the code cut off from the entry.
  bool fragments = false;
  /// `--demangle` (`-C`): routine and callee names demangled.
  bool demangle = false;
  /// `--jobs`: threads that analyse routines (1 to 256).
  int jobs = 1;
  /// `--quiet`: the reports hold only headings before error lines.
  bool quiet = false;
  /// Where each routine's heading and reports go. With one job they are
  /// written to it as they are made; with more, held (past 64 KiB in a
  /// temporary file) and written just before the routine is delivered.
  /// Null: they are kept in the routine's `reports`.
  std::ostream *report_stream = nullptr;
  /// Build each routine's code view (then the analysis also reduces the
  /// code cut off from the entry, as the tool does for `--code`, `--json`
  /// and `--html`). Off, `code` is null, as in the tool's plain and `--dot`
  /// runs.
  bool code_view = true;
  /// A text made on the analysing thread, right after the analysis: the
  /// routine's `--code`, `--dot`, `--json` or `--html` text, held as the
  /// reports are (see `AnalysedRoutine::write_text`).
  enum class Text { None, Code, Dot, Json, Html };
  Text text = Text::None;
  /// `--compact`: the code view's text has block lines only, without their
  /// instructions.
  bool compact_code = false;
  /// Keep the graph, analysis and code view for the callback; off, they are
  /// freed once the texts are made, so that only texts wait their turn.
  bool keep_results = true;
};

/// An archive member as its heading names it: its name (as `ar t` writes
/// it) and its format as objdump names it ("elf64-x86-64").
struct MemberHeading {
  std::string member;
  std::string file_format;
};

/// One routine, read and analysed.
class AnalysedRoutine {
public:
  AnalysedRoutine();
  ~AnalysedRoutine();
  /// Its parts point at each other (the facts at the graph, spans and
  /// instructions): it stays where it was made.
  AnalysedRoutine(const AnalysedRoutine &) = delete;
  AnalysedRoutine &operator=(const AnalysedRoutine &) = delete;

  /// Objdump and ELF input: the routine has a name and a heading `<NAME>:`;
  /// a listing has neither.
  bool has_name = false;
  /// The name as shown (demangled with `demangle`), and as the input writes
  /// it.
  std::string name;
  std::string symbol;
  uint64_t address = 0;
  std::string address_text;
  /// ELF input: the archive member that holds the routine (empty for a
  /// file that is no archive) and the object's format as objdump names it
  /// ("elf64-x86-64"); else no member and "objdump text" or "listing".
  std::string member;
  std::string file_format;
  /// ELF archives: the members headed just before this routine, in file
  /// order, as objdump heads each member: those since the previous routine
  /// delivered that hold no routine delivered (no code, or none selected),
  /// then this routine's own member when it is the first routine delivered
  /// from it. Empty for every other routine and input.
  std::vector<MemberHeading> members_before;
  /// How the routine ended, its status (`kStatusReported`, `kStatusRefused`
  /// or `kStatusStuck`) and, unless reported, its one error line.
  OutcomeStatus outcome_status = OutcomeStatus::Reported;
  int status = kStatusReported;
  std::string error;
  /// The routine's instructions (for a listing, its body lines when the
  /// code view is built), the graph and the span of each of its blocks,
  /// the analysis, what the instructions say (conditions, switch values,
  /// callees) and the code view. Null when refused, freed without
  /// `keep_results`; the code view null without `code_view`.
  Routine routine;
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph;
  std::unique_ptr<analysis::StructuralAnalysis> analysis;
  std::unique_ptr<InstructionFacts> facts;
  std::unique_ptr<analysis::CodeProgram> code;
  /// What the tool writes to standard error for the routine: its heading,
  /// then its three reports, or its error line; empty when they went to
  /// `ReadOptions::report_stream`.
  std::string reports;
  /// Writes the text `ReadOptions::text` asked for to `out`, once; false
  /// when it could not be held (then `*error` says why).
  bool write_text(std::ostream &out, std::string *error);
  /// The text and the reports while they wait, held.
  std::unique_ptr<SpooledText> text;
  std::unique_ptr<SpooledText> held_reports;

  /// For an alias (a symbol of the same start and size as an earlier
  /// routine of an ELF file): that routine, whose graph, analysis and code
  /// view this one shares, so that the code is analysed once; its own are
  /// empty. Null for every other routine, and once the results are freed.
  std::shared_ptr<const AnalysedRoutine> same_code;

  /// The routine as the writers see it; its pointers point into this
  /// object (or into `same_code`). Needs the results (`keep_results`).
  RoutineOutcome outcome() const;
  /// Frees the graph, analysis, code view and instructions.
  void release();
  /// Whether `routine.instructions` are handed to the writers.
  bool has_instructions = false;
};

/// The formats of input.
enum class InputFormat {
  /// Not known: the input could not be opened or read.
  Unknown,
  Listing,
  Objdump,
  Elf,
  /// An archive of ELF objects.
  ElfArchive,
};

/// What a read ended with.
struct ReadResult {
  /// The format the input was found to have.
  InputFormat format = InputFormat::Unknown;
  /// The highest status of the read and its routines.
  int status = kStatusReported;
  /// The read's own error line (the file cannot be opened or read, holds no
  /// routine, a `--function` value selects none...), without line end;
  /// empty when there is none. The tool writes it after the routines.
  std::string error;
  /// With `list_routines`: the names of the routines selected.
  std::vector<std::string> names;
  /// ELF archives whose routines were delivered: the members after the
  /// last routine delivered that hold no routine delivered, in file order,
  /// so that with `AnalysedRoutine::members_before` every member is headed.
  std::vector<MemberHeading> members_after;
};

/// Receives each analysed routine, in file order, on the calling thread;
/// it may keep it.
using RoutineCallback = std::function<void(std::shared_ptr<AnalysedRoutine>)>;

/// Reads the file at `path` ("-" for standard input), tells its format,
/// and hands each selected routine to `deliver`.
ReadResult read_routines(const std::string &path, const ReadOptions &options,
                         const RoutineCallback &deliver);

/// The same for input held in memory, named `name` in messages.
ReadResult read_routines_from_bytes(std::string bytes, const std::string &name,
                                    const ReadOptions &options,
                                    const RoutineCallback &deliver);

/// The names of the routines of the file at `path` that `options` selects,
/// in file order (the tool's `--list`); nothing is analysed.
ReadResult list_routines(const std::string &path, const ReadOptions &options);

/// The format of the regular file at `path`, told from its beginning as a
/// read tells it; `Unknown` for a file that cannot be opened or read, or is
/// no regular file (a pipe, a device: telling would take their bytes).
InputFormat file_format(const std::string &path);

/// Every selected routine of a file, collected.
struct AnalysedFile {
  ReadResult result;
  std::vector<std::shared_ptr<AnalysedRoutine>> routines;
};

/// Reads and collects every selected routine of the file at `path`.
AnalysedFile analyse_file(const std::string &path,
                          const ReadOptions &options = ReadOptions());

/// The same for input held in memory.
AnalysedFile analyse_bytes(std::string bytes, const std::string &name,
                           const ReadOptions &options = ReadOptions());

/// The tool's `--code` text of `routine` (needs its results); `compact`
/// leaves the instructions out, as `--compact` does.
void write_code(std::ostream &out, const AnalysedRoutine &routine,
                bool compact = false);

/// The tool's `--dot` text of `routine` (needs its results).
void write_dot(std::ostream &out, const AnalysedRoutine &routine);

/// The tool's `--json` document, routine by routine: see JsonReport.h;
/// `JsonReport::add_routine(routine.outcome())` adds one.

} // namespace structure

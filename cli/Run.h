// The run sequence behind the command line: reading the input in its format
// and taking each routine through the analysis to its reports.
//
// A listing is one routine; objdump text is every routine it holds, each
// reported after a heading line `<NAME>:`. `report_routine` is the one step
// per routine, shared by every input format: output writers hook in there.
#pragma once

#include "CommandLine.h"
#include "ControlFlowGraph.h"
#include "Routine.h"
#include "RoutineOutcome.h"
#include "StructuralAnalysis.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

/// Exit statuses of a run.
enum RunStatus {
  kStatusReported = 0,
  kStatusRefused = 1,
  kStatusUsage = 2,
  kStatusStuck = 3,
};

/// One routine on its way to the reports.
struct RoutineCase {
  /// Objdump input: the routine's name and start address, and the heading
  /// line `<NAME>:` is written first. A listing has neither.
  bool has_name = false;
  std::string name;
  uint64_t address = 0;
  std::string address_text;
  /// The name as the input writes it (before `--demangle`), and the archive
  /// member the routine comes from (empty outside an archive).
  std::string input_name;
  std::string member;
  /// The routine's graph, or null when the reader refused the routine.
  ir::ControlFlowGraph *graph = nullptr;
  /// The span of every block of `graph` (may be null).
  const BlockSpanTable *spans = nullptr;
  /// For a refused routine: the one error line, without its line end.
  std::string error;
  /// The routine's instructions in address order, for the code view's
  /// conditions and cases (may be null).
  const std::vector<RoutineInstruction> *instructions = nullptr;
};

/// The analysis of one routine, kept until its result is handed on.
struct AnalysedRoutine {
  /// `kStatusReported`, `kStatusRefused` or `kStatusStuck`.
  int status = kStatusReported;
  OutcomeStatus outcome = OutcomeStatus::Reported;
  /// The error line of a refused or stuck routine.
  std::string error;
  /// The analysis (null for a refused routine); its `report_stream` is not
  /// to be used once `analyse_routine` returned.
  std::unique_ptr<analysis::StructuralAnalysis> analysis;
};

/// Analyses one routine and writes its heading (when it has a name), then
/// its three reports or its one error line, to `reports`; touches nothing
/// shared, so that routines can be analysed on several threads at once.
AnalysedRoutine analyse_routine(const RoutineCase &routine,
                                const Options &options, std::ostream &reports);

/// Hands an analysed routine to the run's structured output (`--dot`,
/// `--json`, `--code`), if any. Routines are handed on in file order, on the
/// run's thread.
void hand_on(const RoutineCase &routine, const AnalysedRoutine &analysed,
             const Options &options);

/// Analyses one routine and writes its heading (when it has a name), then
/// its three reports or its one error line, to `reports`. Returns the
/// routine's status: `kStatusReported`, `kStatusRefused` (the reader refused
/// it) or `kStatusStuck` (the analysis could not progress). The graph is
/// written to (the analysis appends region blocks) but not freed.
int report_routine(const RoutineCase &routine, const Options &options,
                   std::ostream &reports);

/// Runs the tool on the input that `options` names, which has been parsed
/// without error and asks for neither help nor version. Returns the exit
/// status.
int run(const Options &options);

// The work done per routine, shared by every input format: the analysis and
// its reports, the code view, and the hand-over to the structured output;
// and the queue that does it on several threads, handing routines on in
// file order.
#pragma once

#include "CommandLine.h"
#include "ControlFlowGraph.h"
#include "OrderedWork.h"
#include "Routine.h"
#include "RoutineOutcome.h"
#include "Run.h"
#include "SpooledText.h"
#include "StructuralAnalysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace structure {

/// One routine on its way to the reports.
struct RoutineCase {
  /// Objdump input: the routine's name and start address, and the heading
  /// line `<NAME>:` is written first. A listing has neither.
  bool has_name = false;
  std::string name;
  uint64_t address = 0;
  std::string address_text;
  /// The routine's other names (its aliases: symbols of the same start and
  /// size), in file order: analysed once, the routine is reported under
  /// each of its names in turn, as if each were a routine of its own.
  std::vector<std::string> aliases;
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

/// Whether the run builds each routine's code view.
bool wants_code_view(const Options &options);

/// Analyses one routine and writes its heading (when it has a name), then
/// its three reports or its one error line, to `reports`, and the same again
/// for each of its aliases; touches nothing shared, so that routines can be
/// analysed on several threads at once.
AnalysedRoutine analyse_routine(const RoutineCase &routine,
                                const Options &options, std::ostream &reports);

/// Hands an analysed routine to the run's structured output (`--dot`,
/// `--json`, `--code`, `--html`), if any. Routines are handed on in file order,
/// on the run's thread.
void hand_on(const RoutineCase &routine, const AnalysedRoutine &analysed,
             const Options &options);

/// Analyses one routine and writes its heading (when it has a name), then
/// its three reports or its one error line, to `reports`. Returns the
/// routine's status: `kStatusReported`, `kStatusRefused` (the reader refused
/// it) or `kStatusStuck` (the analysis could not progress). The graph is
/// written to (the analysis appends region blocks) but not freed.
int report_routine(const RoutineCase &routine, const Options &options,
                   std::ostream &reports);

/// One routine of a file of many on its way to its reports: analysed (on
/// any thread), then written (on the run's thread, in file order).
struct NamedRoutine {
  Routine routine;
  /// The routine's aliases, as `RoutineCase::aliases`: their names as the
  /// input writes them.
  std::vector<std::string> aliases;
  /// The reader's error line when it refused the routine, else empty.
  std::string error;
  RoutineCase routine_case;
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph;
  AnalysedRoutine analysed;
  /// The heading and reports, and what the structured output writes for the
  /// routine, when a worker thread made them ahead of the routine's turn
  /// (then the graph and analysis are freed before that turn comes).
  std::unique_ptr<SpooledText> reports;
  /// One spool of structured output per name (the routine's, then its
  /// aliases').
  std::vector<std::unique_ptr<SpooledText>> structured;

  /// Frees the graph, the analysis and the instructions, which only the
  /// structured output reads once the reports are written: where they were
  /// made, so that the thread that allocated them also frees them.
  void release();
};

/// The routines of one input on their way to the reports: with one job,
/// each analysed and written as it is made; with more, analysed on that
/// many threads, held in spools, and written in the order given.
class RoutineQueue {
public:
  explicit RoutineQueue(const Options &options);
  /// Reports `named`, whose routine `read` fills first (on the analysing
  /// thread; may be empty).
  void add(std::shared_ptr<NamedRoutine> named, std::function<void()> read);
  /// Writes every routine added; returns the highest status.
  int finish();

private:
  const Options &options;
  std::unique_ptr<OrderedWork> work;
  int status = kStatusReported;
};

} // namespace structure

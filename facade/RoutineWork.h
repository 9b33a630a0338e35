// The work done per routine, shared by every input format: the graph, the
// analysis and its reports, the code view and the texts asked for; and the
// queue that does it on several threads, delivering routines in file order.
#pragma once

#include "OrderedWork.h"
#include "ReadContext.h"
#include "Structure.h"

#include <functional>
#include <memory>
#include <vector>

namespace structure {

/// Analyses `routine`, whose graph is built from its instructions unless it
/// has one already or carries the reader's error line: writes its heading
/// (when it has a name), then its three reports or its one error line, to
/// `reports`, and builds its code view and texts as `options` asks. Touches
/// nothing shared, so that routines can be analysed on several threads at
/// once.
/// With `hold`, reports bound for `ReadOptions::report_stream` are held in
/// the routine until its turn.
void analyse_routine(AnalysedRoutine &routine, const ReadOptions &options,
                     bool hold = false);

/// The routines of one input on their way to the callback: with one job,
/// each analysed and delivered at once; with more, analysed on that many
/// threads and delivered in the order given.
class RoutineQueue {
public:
  explicit RoutineQueue(ReadContext &context);
  /// Delivers `routine`, which `read` fills first (on the analysing thread;
  /// may be empty), then each of `aliases`: routines of the same code under
  /// other names (their `symbol` set), analysed once with it and delivered
  /// as if each were analysed on its own: each shares the routine's
  /// results (`same_code`) and makes no text of its own, and when the
  /// results are not kept they are freed once the last alias is delivered.
  void add(std::shared_ptr<AnalysedRoutine> routine, std::function<void()> read,
           std::vector<std::shared_ptr<AnalysedRoutine>> aliases = {});
  /// Delivers every routine added; returns the highest status.
  int finish();

private:
  ReadContext &context;
  std::unique_ptr<OrderedWork> work;
  int status = kStatusReported;
};

} // namespace structure

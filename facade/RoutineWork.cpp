// The per-routine work: graph, analysis and reports, code view, texts.
#include "RoutineWork.h"

#include "CodeBuilder.h"
#include "CodeReport.h"
#include "CodeStructurer.h"
#include "DotReport.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "RoutineNames.h"
#include "SpooledText.h"
#include "WaysOut.h"

#include <algorithm>
#include <sstream>

namespace structure {

namespace {

const char kStuckMessage[] = "structure: internal error: reduction cannot "
                             "progress (change != false, "
                             "StructuralAnalysis.cpp:322)";

/// A stream that drops what is written to it (the reports when quiet).
class NullStream : public std::ostream {
public:
  NullStream() : std::ostream(nullptr) {}
};

/// The routine's code view: the structurer's, from the graph; the one
/// built from the region tree should the structurer's ever fail its own
/// placement check.
analysis::CodeProgram code_view(const AnalysedRoutine &routine,
                                const InstructionFacts &facts) {
  const analysis::StructuralAnalysis &analysis = *routine.analysis;
  std::vector<std::size_t> sizes;
  for (const BlockSpan &span : routine.spans)
    sizes.push_back(span.instruction_count);
  analysis::CodeStructureFigures figures;
  analysis::CodeProgram code =
      analysis::structure_code(*routine.graph, &facts, &sizes, &figures);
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

/// Runs the analysis of `routine`'s graph, its reports to `reports`.
void run_analysis(AnalysedRoutine &routine, const ReadOptions &options,
                  std::ostream &reports) {
  routine.analysis =
      std::make_unique<analysis::StructuralAnalysis>(routine.graph.get());
  analysis::StructuralAnalysis &analysis = *routine.analysis;
  NullStream discarded;
  analysis.report_stream = options.quiet ? &discarded : &reports;
  analysis.fragments_mode = options.fragments;
  analysis.reduce_cut_off_code = options.code_view;
  if (analysis.run())
    return;
  if (routine.has_name && options.quiet)
    reports << "<" << printable_text(routine.name) << ">:\n";
  reports << kStuckMessage << "\n";
  routine.status = kStatusStuck;
  routine.outcome_status = OutcomeStatus::Stuck;
  routine.error = kStuckMessage;
}

/// The text `options` asks for, held.
void make_text(AnalysedRoutine &routine, const ReadOptions &options) {
  if (options.text == ReadOptions::Text::None)
    return;
  const RoutineOutcome outcome = routine.outcome();
  routine.text = std::make_unique<SpooledText>();
  std::ostream text(routine.text.get());
  switch (options.text) {
  case ReadOptions::Text::Code:
    write_code_report(text, outcome, outcome.code, outcome.facts,
                      options.compact_code);
    break;
  case ReadOptions::Text::Dot:
    write_dot_report(text, outcome);
    break;
  case ReadOptions::Text::Json:
    JsonReport::write_routine_text(text, outcome);
    break;
  case ReadOptions::Text::Html:
    HtmlReport::write_routine_text(text, outcome);
    break;
  case ReadOptions::Text::None:
    break;
  }
}

/// Analyses `routine` with its reports written to `reports`.
void analyse_into(AnalysedRoutine &routine, const ReadOptions &options,
                  std::ostream &reports) {
  // When quiet a routine's heading is written only before its error.
  const bool refused = !routine.error.empty();
  if (routine.has_name && (!options.quiet || refused))
    reports << "<" << printable_text(routine.name) << ">:\n";
  if (refused) {
    reports << routine.error << "\n";
    routine.status = kStatusRefused;
    routine.outcome_status = OutcomeStatus::Refused;
    return;
  }
  if (!routine.graph)
    routine.graph = build_routine_graph(routine.routine, &routine.spans);
  run_analysis(routine, options, reports);
  if (routine.outcome_status == OutcomeStatus::Reported && options.code_view) {
    routine.facts = std::make_unique<InstructionFacts>(
        *routine.graph, &routine.spans, routine.routine.instructions);
    // A listing's routine returns where it falls into exit.
    routine.facts->fall_returns = !routine.has_name;
    routine.code = std::make_unique<analysis::CodeProgram>(
        code_view(routine, *routine.facts));
    analysis::name_ways_out(*routine.code, *routine.facts);
  }
}

/// The names `routine` calls and jumps to, demangled.
void demangle_callees(Routine &routine) {
  for (RoutineInstruction &instruction : routine.instructions) {
    if (!instruction.callee.empty())
      instruction.callee = demangled(instruction.callee);
    if (!instruction.tail_callee.empty())
      instruction.tail_callee = demangled(instruction.tail_callee);
    if (!instruction.shown_callee.empty())
      instruction.shown_callee = demangled(instruction.shown_callee);
  }
}

/// A routine's aliases, and what their delivery writes before each: the
/// heading (when `headings`) and the routine's reports.
struct AliasGroup {
  std::vector<std::shared_ptr<AnalysedRoutine>> aliases;
  bool headings = false;
  std::string reports;
};

/// The heading of `routine` when `headings`, then `reports`.
std::string named_reports(const AnalysedRoutine &routine, bool headings,
                          const std::string &reports) {
  return (headings ? "<" + printable_text(routine.name) + ">:\n" : "") +
         reports;
}

/// `analyse_routine` for a routine with aliases: analysed once, its
/// reports (or its error line) held for the aliases' delivery, and each
/// alias given the routine's results (`same_code`), which stay until the
/// aliases are delivered.
void analyse_with_aliases(const std::shared_ptr<AnalysedRoutine> &shared,
                          AliasGroup &group, const ReadOptions &options,
                          bool hold) {
  AnalysedRoutine &routine = *shared;
  routine.has_name = false;
  std::ostringstream body;
  analyse_into(routine, options, body);
  routine.has_name = true;
  group.reports = body.str();
  // When quiet a heading is written only before an error.
  group.headings = !options.quiet || routine.status != kStatusReported;
  const std::string reports =
      named_reports(routine, group.headings, group.reports);
  if (options.report_stream == nullptr) {
    routine.reports = reports;
  } else if (hold) {
    routine.held_reports = std::make_unique<SpooledText>();
    std::ostream held(routine.held_reports.get());
    held << reports;
  } else {
    *options.report_stream << reports;
  }
  make_text(routine, options);
  for (const std::shared_ptr<AnalysedRoutine> &alias : group.aliases) {
    alias->outcome_status = routine.outcome_status;
    alias->status = routine.status;
    alias->error = routine.error;
    alias->same_code = shared;
    if (options.report_stream == nullptr)
      alias->reports = named_reports(*alias, group.headings, group.reports);
  }
}

} // namespace

void analyse_routine(AnalysedRoutine &routine, const ReadOptions &options,
                     bool hold) {
  if (options.report_stream == nullptr) {
    std::ostringstream reports;
    analyse_into(routine, options, reports);
    routine.reports = reports.str();
  } else if (hold) {
    routine.held_reports = std::make_unique<SpooledText>();
    std::ostream reports(routine.held_reports.get());
    analyse_into(routine, options, reports);
  } else {
    SpooledText direct(options.report_stream);
    std::ostream reports(&direct);
    analyse_into(routine, options, reports);
    direct.copy_to(*options.report_stream);
  }
  make_text(routine, options);
  if (!options.keep_results)
    routine.release();
}

RoutineQueue::RoutineQueue(ReadContext &context) : context(context) {
  // A routine analysed ahead of one still in work waits with its texts
  // alone when the results are not kept.
  const std::size_t per_thread = 32;
  const int jobs = context.options.jobs;
  if (jobs > 1)
    work = std::make_unique<OrderedWork>(static_cast<std::size_t>(jobs),
                                         per_thread *
                                             static_cast<std::size_t>(jobs));
}

void RoutineQueue::add(std::shared_ptr<AnalysedRoutine> routine,
                       std::function<void()> read,
                       std::vector<std::shared_ptr<AnalysedRoutine>> aliases) {
  const ReadOptions *options = &context.options;
  const bool hold = work != nullptr;
  auto group = std::make_shared<AliasGroup>();
  group->aliases = std::move(aliases);
  const auto prepare = [routine, read, options, hold, group] {
    if (read)
      read();
    if (options->demangle)
      demangle_callees(routine->routine);
    routine->symbol = routine->routine.name;
    routine->name = shown_name(routine->symbol, *options);
    routine->address = routine->routine.address;
    routine->address_text = routine->routine.address_text;
    for (const std::shared_ptr<AnalysedRoutine> &alias : group->aliases) {
      alias->name = shown_name(alias->symbol, *options);
      alias->address = routine->address;
      alias->address_text = routine->address_text;
    }
    if (group->aliases.empty())
      analyse_routine(*routine, *options, hold);
    else
      analyse_with_aliases(routine, *group, *options, hold);
  };
  const auto deliver_one =
      [this](const std::shared_ptr<AnalysedRoutine> &routine) {
        status = std::max(status, routine->status);
        if (routine->held_reports &&
            !routine->held_reports->copy_to(*context.options.report_stream))
          status = std::max(
              status, context.fail("structure: cannot hold the output of "
                                   "routine '" +
                                   printable_text(routine->name) +
                                   "': " + routine->held_reports->error()));
        routine->held_reports.reset();
        context.deliver(routine);
      };
  const auto deliver = [this, deliver_one, routine, group] {
    deliver_one(routine);
    if (group->aliases.empty())
      return;
    std::ostream *reports = context.options.report_stream;
    const bool keep = context.options.keep_results;
    for (const std::shared_ptr<AnalysedRoutine> &alias : group->aliases) {
      if (reports != nullptr)
        *reports << named_reports(*alias, group->headings, group->reports);
      deliver_one(alias);
      if (!keep)
        alias->same_code.reset();
    }
    if (!keep)
      routine->release();
    group->reports.clear();
  };
  if (!work) {
    prepare();
    deliver();
    return;
  }
  work->submit(prepare, deliver);
}

int RoutineQueue::finish() {
  if (work)
    work->finish();
  return status;
}

} // namespace structure

// The per-routine work: analysis and reports, code view, structured output.
#include "RoutineWork.h"

#include "CodeBuilder.h"
#include "CodeFacts.h"
#include "CodeStructurer.h"
#include "Outputs.h"
#include "PrintableText.h"
#include "RoutineNames.h"

#include <iostream>
#include <sstream>

#include <algorithm>

namespace structure {

namespace {

const char kStuckMessage[] = "structure: internal error: reduction cannot "
                             "progress (change != false, "
                             "StructuralAnalysis.cpp:322)";

/// A stream that drops what is written to it (the reports under
/// `--quiet`).
class NullStream : public std::ostream {
public:
  NullStream() : std::ostream(nullptr) {}
};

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
  outcome.address_text = routine.address_text;
  outcome.status = status;
  outcome.error = error;
  outcome.graph = routine.graph;
  outcome.spans = routine.spans;
  outcome.analysis = analysis;
  use(outcome);
  for (const std::string &alias : routine.aliases) {
    outcome.name = alias;
    use(outcome);
  }
}

/// Writes what the structured output writes for the analysed routine into
/// new spools of `*spools`, one per name.
void spool_structured_text(std::vector<std::unique_ptr<SpooledText>> *spools,
                           const RoutineCase &routine,
                           const AnalysedRoutine &analysed,
                           const Options &options) {
  use_outcome(routine, analysed.analysis.get(), analysed.outcome,
              analysed.error, options, [spools](const RoutineOutcome &outcome) {
                spools->push_back(std::make_unique<SpooledText>());
                std::ostream text(spools->back().get());
                structured_output->write_text(text, outcome);
              });
}

/// `analyse_routine` for a routine with aliases: analysed once, its reports
/// (or its error line) held and written after the heading of each name.
AnalysedRoutine analyse_aliased_routine(const RoutineCase &routine,
                                        const Options &options,
                                        std::ostream &reports) {
  RoutineCase unnamed = routine;
  unnamed.has_name = false;
  unnamed.aliases.clear();
  std::ostringstream body;
  AnalysedRoutine analysed = analyse_routine(unnamed, options, body);
  const std::string text = body.str();
  // Under --quiet a heading is written only before an error.
  const bool headings = routine.has_name &&
                        (!options.quiet || analysed.status != kStatusReported);
  auto write = [&](const std::string &name) {
    if (headings)
      reports << "<" << printable_text(name) << ">:\n";
    reports << text;
  };
  write(routine.name);
  for (const std::string &alias : routine.aliases)
    write(alias);
  return analysed;
}

/// The analysis of `named`: its graph, or its error line, with the heading
/// and reports written to `reports`.
void analyse_named_routine(NamedRoutine &named, const Options &options,
                           std::ostream &reports) {
  RoutineCase &routine_case = named.routine_case;
  routine_case.has_name = true;
  routine_case.name = shown_name(named.routine.name, options);
  routine_case.address = named.routine.address;
  routine_case.address_text = named.routine.address_text;
  routine_case.aliases.clear();
  for (const std::string &alias : named.aliases)
    routine_case.aliases.push_back(shown_name(alias, options));
  if (!named.error.empty()) {
    routine_case.error = named.error;
  } else {
    named.graph = build_routine_graph(named.routine, &named.spans);
    routine_case.graph = named.graph.get();
    routine_case.spans = &named.spans;
    routine_case.instructions = &named.routine.instructions;
  }
  named.analysed = analyse_routine(routine_case, options, reports);
}

/// Copies what `spool` holds to `out`; false, with the error line written,
/// when the spool lost some of it.
bool copy_spool(SpooledText &spool, std::ostream &out,
                const NamedRoutine &named) {
  if (spool.copy_to(out))
    return true;
  run_error_line("structure: cannot hold the output of routine '" +
                 one_line(named.routine_case.name) + "': " + spool.error());
  return false;
}

/// Analyses `named` and writes it at once: its heading and reports to
/// standard error as they are made, then its structured output. Returns
/// its status.
int report_named_routine(NamedRoutine &named, const Options &options) {
  SpooledText direct(&std::cerr);
  std::ostream reports(&direct);
  analyse_named_routine(named, options, reports);
  direct.copy_to(std::cerr);
  hand_on(named.routine_case, named.analysed, options);
  return named.analysed.status;
}

/// Analyses `named` on a worker thread, holding its heading, reports and
/// structured output, and frees what made them.
void spool_named_routine(NamedRoutine &named, const Options &options) {
  named.reports = std::make_unique<SpooledText>();
  std::ostream reports(named.reports.get());
  analyse_named_routine(named, options, reports);
  if (structured_output != nullptr) {
    spool_structured_text(&named.structured, named.routine_case, named.analysed,
                          options);
  }
  named.release();
}

/// Writes what `spool_named_routine` held, as `report_named_routine`
/// writes it. Returns the routine's status.
int write_spooled_routine(NamedRoutine &named) {
  int status = named.analysed.status;
  if (!copy_spool(*named.reports, std::cerr, named))
    status = std::max(status, static_cast<int>(kStatusRefused));
  for (const std::unique_ptr<SpooledText> &spool : named.structured)
    if (!copy_spool(*spool, structured_output->next_text(), named))
      status = std::max(status, static_cast<int>(kStatusRefused));
  named.reports.reset();
  named.structured.clear();
  return status;
}

} // namespace

bool wants_code_view(const Options &options) {
  return options.code || options.json || options.html;
}

AnalysedRoutine analyse_routine(const RoutineCase &routine,
                                const Options &options, std::ostream &reports) {
  if (!routine.aliases.empty())
    return analyse_aliased_routine(routine, options, reports);
  AnalysedRoutine analysed;
  // Under --quiet a routine's heading is written only before its error.
  if (routine.has_name && (!options.quiet || routine.graph == nullptr))
    reports << "<" << printable_text(routine.name) << ">:\n";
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
      reports << "<" << printable_text(routine.name) << ">:\n";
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
  if (structured_output == nullptr)
    return;
  use_outcome(routine, analysed.analysis.get(), analysed.outcome,
              analysed.error, options, [](const RoutineOutcome &outcome) {
                structured_output->add(outcome);
              });
}

int report_routine(const RoutineCase &routine, const Options &options,
                   std::ostream &reports) {
  const AnalysedRoutine analysed = analyse_routine(routine, options, reports);
  hand_on(routine, analysed, options);
  return analysed.status;
}

void NamedRoutine::release() {
  analysed.analysis.reset();
  graph.reset();
  routine = Routine();
  spans = BlockSpanTable();
  routine_case.graph = nullptr;
  routine_case.spans = nullptr;
  routine_case.instructions = nullptr;
}

RoutineQueue::RoutineQueue(const Options &options) : options(options) {
  // A routine analysed ahead of one still in work waits with its texts
  // alone (its graph and analysis freed).
  const std::size_t per_thread = 32;
  if (options.jobs > 1)
    work =
        std::make_unique<OrderedWork>(options.jobs, per_thread * options.jobs);
}

void RoutineQueue::add(std::shared_ptr<NamedRoutine> named,
                       std::function<void()> read) {
  if (!work) {
    if (read)
      read();
    status = std::max(status, report_named_routine(*named, options));
    return;
  }
  const Options *opts = &options;
  work->submit(
      [named, read, opts] {
        if (read)
          read();
        spool_named_routine(*named, *opts);
      },
      [this, named] {
        status = std::max(status, write_spooled_routine(*named));
      });
}

int RoutineQueue::finish() {
  if (work)
    work->finish();
  return status;
}

} // namespace structure

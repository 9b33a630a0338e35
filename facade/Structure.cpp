// The library's entry: reads, collected reads, and the writers of a routine.
#include "Structure.h"

#include "CodeReport.h"
#include "DotReport.h"
#include "Inputs.h"
#include "ReadContext.h"
#include "SpooledText.h"

namespace structure {

// Each read wraps the options and callback in a ReadContext, lets read_path or read_bytes run with
// it, and folds the returned status into the context's result. The collecting variants do the same
// with a callback that appends to an AnalysedFile. The writers work from a routine's outcome,
// whose pointers lead into its results, so they must run before release.
AnalysedRoutine::AnalysedRoutine() = default;
// Defined here, where SpooledText is complete: the header only declares it, and deleting through
// unique_ptr needs the full type.
AnalysedRoutine::~AnalysedRoutine() = default;

bool AnalysedRoutine::write_text(std::ostream &out, std::string *error) {
  if (!text)
    return true;
  const bool copied = text->copy_to(out);
  if (!copied)
    *error = text->error();
  // Dropped whether or not the copy succeeded, so a second call writes nothing and returns true.
  text.reset();
  return copied;
}

RoutineOutcome AnalysedRoutine::outcome() const {
  // An alias takes its graph, spans, analysis, code, facts and instructions from the routine it
  // shares, but keeps its own name, address, status and error.
  const AnalysedRoutine &results = same_code ? *same_code : *this;
  RoutineOutcome result;
  result.has_name = has_name;
  result.name = name;
  result.input_name = symbol;
  result.member = member.empty() ? routine.member : member;
  result.address = address;
  result.address_text = address_text;
  result.status = outcome_status;
  result.error = error;
  result.graph = results.graph.get();
  // The span table is a plain member and never null, so the graph's presence decides whether it
  // counts.
  result.spans = results.graph ? &results.spans : nullptr;
  result.analysis = results.analysis.get();
  result.code = results.code.get();
  result.facts = results.facts.get();
  result.instructions = results.graph && has_instructions
                            ? &results.routine.instructions
                            : nullptr;
  return result;
}

void AnalysedRoutine::release() {
  // The facts point at the graph, spans and instructions, so they go before those. Names, status,
  // reports and held text survive.
  same_code.reset();
  code.reset();
  facts.reset();
  analysis.reset();
  graph.reset();
  routine = Routine();
  spans = BlockSpanTable();
}

ReadResult read_routines(const std::string &path, const ReadOptions &options,
                         const RoutineCallback &deliver) {
  ReadContext context(options, deliver);
  const int status = read_path(path, context);
  // The higher status wins: 1 in the result and 3 returned give 3.
  context.result.status = std::max(context.result.status, status);
  return context.result;
}

ReadResult read_routines_from_bytes(std::string bytes, const std::string &name,
                                    const ReadOptions &options,
                                    const RoutineCallback &deliver) {
  ReadContext context(options, deliver);
  const int status = read_bytes(std::move(bytes), name, context);
  context.result.status = std::max(context.result.status, status);
  return context.result;
}

ReadResult list_routines(const std::string &path, const ReadOptions &options) {
  const RoutineCallback none = [](std::shared_ptr<AnalysedRoutine>) {};
  ReadContext context(options, none);
  context.list = true;
  const int status = read_path(path, context);
  context.result.status = std::max(context.result.status, status);
  return context.result;
}

namespace {

/// A callback that collects every routine into `file`.
RoutineCallback collector(AnalysedFile &file) {
  // Holds a reference, so the file must outlive the callback.
  return [&file](std::shared_ptr<AnalysedRoutine> routine) {
    file.routines.push_back(std::move(routine));
  };
}

} // namespace

AnalysedFile analyse_file(const std::string &path, const ReadOptions &options) {
  AnalysedFile file;
  // A nonzero status can come with a filled list, since refused and stuck routines are delivered
  // too.
  file.result = read_routines(path, options, collector(file));
  return file;
}

AnalysedFile analyse_bytes(std::string bytes, const std::string &name,
                           const ReadOptions &options) {
  AnalysedFile file;
  file.result = read_routines_from_bytes(std::move(bytes), name, options,
                                         collector(file));
  return file;
}

void write_code(std::ostream &out, const AnalysedRoutine &routine,
                bool compact) {
  const RoutineOutcome outcome = routine.outcome();
  write_code_report(out, outcome, outcome.code, outcome.facts, compact);
}

void write_dot(std::ostream &out, const AnalysedRoutine &routine) {
  write_dot_report(out, routine.outcome());
}

} // namespace structure

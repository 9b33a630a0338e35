// The structured output on standard output and the run's error lines.
#include "Outputs.h"

#include "CodeReport.h"
#include "DotReport.h"
#include "HtmlReport.h"
#include "InputLimits.h"
#include "JsonReport.h"
#include "PrintableText.h"
#include "Run.h"

#include <cstring>
#include <iostream>

namespace structure {

StructuredOutput *structured_output = nullptr;

StructuredOutput::StructuredOutput(const Options &options,
                                   const std::string &name)
    : dot(options.dot), code(options.code) {
  if (options.json)
    json = std::make_unique<JsonReport>(std::cout, name);
  if (options.html)
    html = std::make_unique<HtmlReport>(std::cout, name, STRUCTURE_VERSION);
}

StructuredOutput::~StructuredOutput() = default;

void StructuredOutput::add(const RoutineOutcome &outcome) {
  if (dot)
    write_dot_report(std::cout, outcome);
  if (code)
    write_code_report(std::cout, outcome, outcome.code, outcome.facts);
  if (json)
    json->add_routine(outcome);
  if (html)
    html->add_routine(outcome);
}

void StructuredOutput::write_text(std::ostream &text,
                                  const RoutineOutcome &outcome) const {
  if (json) {
    JsonReport::write_routine_text(text, outcome);
    return;
  }
  if (html) {
    HtmlReport::write_routine_text(text, outcome);
    return;
  }
  if (dot)
    write_dot_report(text, outcome);
  if (code)
    write_code_report(text, outcome, outcome.code, outcome.facts);
}

std::ostream &StructuredOutput::next_text() {
  if (json)
    return json->next_routine_text();
  if (html)
    return html->next_routine_text();
  return std::cout;
}

void StructuredOutput::note_run_error(const std::string &line) {
  if (run_error.empty())
    run_error = line;
}

void StructuredOutput::note_format(const char *name) {
  if (html)
    html->set_format(name);
}

void StructuredOutput::finish() {
  if (json)
    json->finish(run_error);
  if (html)
    html->finish(run_error);
  std::cout.flush();
}

void note_input_format(const char *name) {
  if (structured_output != nullptr)
    structured_output->note_format(name);
}

void run_error_line(const std::string &line) {
  // The names in the line come from the command line or the input.
  const std::string shown = printable_text(line);
  std::cerr << shown << "\n";
  if (structured_output != nullptr)
    structured_output->note_run_error(shown);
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

void refuse_held(const std::string &name, const char *what) {
  run_error_line("structure: cannot read '" + name + "': more than " +
                 size_text(kMaxHeldBytes) + " of " + what +
                 " to hold in memory");
}

} // namespace structure

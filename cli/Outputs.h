// What a run writes besides the reports: the structured output of `--dot`,
// `--json`, `--code` and `--html` on standard output, and the error lines
// that end a run (or the reading of its input), which the JSON document and
// the HTML page keep too.
#pragma once

#include "CommandLine.h"
#include "RoutineOutcome.h"

#include <memory>
#include <ostream>
#include <string>

namespace structure {

class HtmlReport;
class JsonReport;

/// What `--dot`, `--json`, `--code` and `--html` write to standard output
/// while a run goes on: each routine that passes through the per-routine
/// work, whichever reader made it, and for JSON and HTML the run's own error
/// line at the end.
class StructuredOutput {
public:
  StructuredOutput(const Options &options, const std::string &name);
  ~StructuredOutput();
  void add(const RoutineOutcome &outcome);
  /// Writes to `text` the bytes `add` writes for `outcome`; touches
  /// nothing shared, so that the worker threads can write them.
  void write_text(std::ostream &text, const RoutineOutcome &outcome) const;
  /// The stream to copy what `write_text` wrote to, as `add` would have
  /// written it.
  std::ostream &next_text();
  void note_run_error(const std::string &line);
  /// Names the input's format ("objdump text"...) for the HTML page.
  void note_format(const char *name);
  void finish();

private:
  bool dot;
  bool code;
  std::unique_ptr<JsonReport> json;
  std::unique_ptr<HtmlReport> html;
  std::string run_error;
};

/// The structured output of the run in progress; set by `run` for its
/// duration, null when the run writes none.
extern StructuredOutput *structured_output;

/// Tells the run's structured output, if any, which reader the input went
/// to.
void note_input_format(const char *name);

/// Writes an error line that ends the run (or the reading of its input) to
/// standard error, and keeps it for the JSON document.
void run_error_line(const std::string &line);

/// The error line for a file that cannot be opened; returns the refusal
/// status.
int cannot_open(const std::string &path, int error_number);

/// The error line for a usage error found once the input is known; returns
/// the usage status.
int usage_error(const std::string &message);

/// The error line for an input of more than `kMaxHeldBytes` that must be
/// held whole.
void refuse_held(const std::string &name, const char *what);

} // namespace structure

// What the tool writes for each routine and file: the reports on standard
// error, and `--dot`, `--json`, `--code` or `--html` on standard output, with
// the headings that name each file and archive member when several files are
// read.
#pragma once

#include "CommandLine.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "Structure.h"

#include <memory>
#include <set>
#include <string>

namespace structure {

class RunOutput {
public:
  /// `named_files`: head each file's output with its name.
  RunOutput(const Options &options, bool named_files);
  /// The file that the next routines come from.
  void begin_file(const std::string &name);
  /// Writes one routine's structured output (its reports went to standard
  /// error as they were made); returns its status.
  int add(AnalysedRoutine &routine);
  /// Writes the error line that ended a file's reading.
  void add_error(const std::string &line);
  /// Names the input's format for the HTML page.
  void note_format(InputFormat format);
  /// Ends the output (the JSON document).
  void finish();

private:
  const Options &options;
  bool named_files;
  std::string file;
  /// Whether the current file's heading, and that of its member, is
  /// written, and the member it named.
  bool file_headed = false;
  std::string member;
  std::unique_ptr<JsonReport> json;
  std::unique_ptr<HtmlReport> html;
  std::string run_error;

  /// `--dot=DIR`: the files written so far, so that no routine's file
  /// replaces another's.
  std::set<std::string> dot_files;

  void write_headings(const AnalysedRoutine &routine);
  /// Writes the routine's DOT to its own file; false, with the error line
  /// written, when it cannot.
  bool write_dot_file(AnalysedRoutine &routine);
  void write_heading(const std::string &text);
};

} // namespace structure

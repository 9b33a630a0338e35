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
#include <vector>

namespace structure {

class RunOutput {
public:
  /// `named_files`: head each file's output with its name.
  RunOutput(const Options &options, bool named_files);
  /// The file that the next routines come from.
  void begin_file(const std::string &name);
  /// Ends the file read with `result`: heads the archive members left after
  /// its last routine.
  void end_file(const ReadResult &result);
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
  /// Whether the current file's heading is written.
  bool file_headed = false;
  std::unique_ptr<JsonReport> json;
  std::unique_ptr<HtmlReport> html;
  std::string run_error;

  /// `--dot=DIR`: the files written so far, so that no routine's file
  /// replaces another's.
  std::set<std::string> dot_files;

  /// Heads the routine's file once, then the archive members before it.
  void write_headings(const AnalysedRoutine &routine);
  /// Heads the current file, as an archive or an object of `file_format`,
  /// unless it is headed.
  void head_file(bool archive, const std::string &file_format);
  void head_members(const std::vector<MemberHeading> &members);
  /// Writes the routine's DOT to its own file; false, with the error line
  /// written, when it cannot.
  bool write_dot_file(AnalysedRoutine &routine);
  void write_heading(const std::string &text);
};

} // namespace structure

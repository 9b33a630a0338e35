// The `--html` output: one self-contained HTML document for the whole run,
// a page that lists the routines and shows each one's code view.
//
// The page's style and script are its own, embedded at build time; nothing
// is fetched. The routines are held once, as compact JSON in a data
// element, and the script renders a routine when it is opened. Every text
// of the input (names, instructions) reaches the page only inside that JSON
// and is set as text by the script, so no name can add markup; `<` is
// written `\u003c` there, so that no text ends the data element.
#pragma once

#include "RoutineOutcome.h"

#include <ostream>
#include <string>

namespace structure {

class HtmlReport {
public:
  /// Starts the document on `out` for the input named `file`; `version`
  /// is the tool's, for the header.
  HtmlReport(std::ostream &out, const std::string &file,
             const std::string &version);
  HtmlReport(const HtmlReport &) = delete;
  HtmlReport &operator=(const HtmlReport &) = delete;

  /// Appends one routine, in run order.
  void add_routine(const RoutineOutcome &outcome);
  /// Writes to `text` what `add_routine` appends for `outcome`, without
  /// what separates it from the routine before; touches nothing shared, so
  /// any thread may write it.
  static void write_routine_text(std::ostream &text,
                                 const RoutineOutcome &outcome);
  /// Writes what separates the next routine from the one before and
  /// returns the stream to append its `write_routine_text` bytes to, in run
  /// order: the same bytes as `add_routine`.
  std::ostream &next_routine_text();
  /// Names the input's format in the page's header ("x86 listing",
  /// "objdump text", "ELF file", "ELF archive").
  void set_format(const std::string &name) { format = name; }
  /// Ends the document. `error` is the run's own error line, empty when
  /// there is none. Nothing may be added afterwards.
  void finish(const std::string &error);

private:
  std::ostream &out;
  std::string file;
  std::string version;
  std::string format;
  bool any_routine = false;
};

} // namespace structure

// The `--json` output: one JSON document for the whole run, described by
// doc/structure.schema.json.
//
// The document is written as the run goes, one routine at a time, so its
// memory follows the largest routine. Blocks and regions are named by id:
// a block's id, or for a region the id of the block its collapse added, so
// one id names one block or one region. Every string goes through the JSON
// library's serializer; bytes that are not UTF-8 come out as U+FFFD.
#pragma once

#include "RoutineOutcome.h"

#include <ostream>
#include <string>

namespace structure {

class JsonReport {
public:
  /// Starts the document on `out` for the input named `file`.
  JsonReport(std::ostream &out, const std::string &file);
  JsonReport(const JsonReport &) = delete;
  JsonReport &operator=(const JsonReport &) = delete;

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
  /// Ends the document. `error` is the run's own error line (say "no
  /// routines in FILE"), empty when there is none. Nothing may be added
  /// afterwards.
  void finish(const std::string &error);

private:
  std::ostream &out;
  bool any_routine = false;
};

} // namespace structure

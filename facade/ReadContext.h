// What one read carries through its steps: the options, the callback that
// routines go to, the input's checked source, and the result so far.
#pragma once

#include "InputStreams.h"
#include "PrintableText.h"
#include "Structure.h"

#include <string>

namespace structure {

struct ReadContext {
  ReadContext(const ReadOptions &options, const RoutineCallback &deliver)
      : options(options), deliver(deliver) {}

  const ReadOptions &options;
  const RoutineCallback &deliver;
  /// `--list`: names are collected, nothing is analysed.
  bool list = false;
  /// The input's buffer, which keeps its first read error; null for input
  /// held in memory.
  CheckedInput *source = nullptr;
  ReadResult result;

  /// Keeps `line` as the read's error line (the first one stays), with
  /// control characters of the names in it written \xNN, and returns
  /// `status`.
  int fail(const std::string &line, int status = kStatusRefused) {
    if (result.error.empty())
      result.error = printable_text(line);
    return status;
  }
  /// Whether reading the input failed; then keeps the error line. Checked
  /// wherever a reader's result is about to be used, so that a read error
  /// is never taken for the end of the input.
  bool read_failed(const std::string &name);
};

} // namespace structure

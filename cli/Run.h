// The run sequence behind the command line: reading the input in its format
// and taking each routine through the analysis to its reports.
//
// A listing is one routine; objdump text is every routine it holds, each
// reported after a heading line `<NAME>:`. The per-routine work
// (RoutineWork.h) is shared by every input format: output writers hook in
// there.
#pragma once

#include "CommandLine.h"

namespace structure {

/// Exit statuses of a run.
enum RunStatus {
  kStatusReported = 0,
  kStatusRefused = 1,
  kStatusUsage = 2,
  kStatusStuck = 3,
};

/// Runs the tool on the input that `options` names, which has been parsed
/// without error and asks for neither help nor version. Returns the exit
/// status.
int run(const Options &options);

} // namespace structure

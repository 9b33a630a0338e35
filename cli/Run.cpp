// The run sequence: the input (Inputs), read by the routine source of its
// format (RoutineSources), each routine through the per-routine work
// (RoutineWork), the structured output finished at the end (Outputs).
#include "Run.h"

#include "Inputs.h"
#include "Outputs.h"

namespace structure {

int run(const Options &options) {
  if (!options.dot && !options.json && !options.code && !options.html)
    return run_input(options);
  StructuredOutput output(options, options.file);
  structured_output = &output;
  const int status = run_input(options);
  output.finish();
  structured_output = nullptr;
  return status;
}

} // namespace structure

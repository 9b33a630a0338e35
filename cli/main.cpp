// The program entry: reads the command line, answers `--help` and
// `--version`, and hands everything else to the run sequence.
//
// Exit status: 0 after the reports, 1 for an input that cannot be opened or
// is refused, 2 for a usage error, 3 when the analysis cannot progress; with
// objdump input, the highest status of its routines. Output that cannot be
// written (a full disk, a closed descriptor) is an error line and status 1,
// never a silent success.
#include "CommandLine.h"
#include "Run.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using namespace structure;

namespace {

/// `status`, or the refusal status with an error line when standard output
/// could not take everything written to it.
int with_output_checked(int status) {
  if (std::cout.flush())
    return status;
  std::cerr << "structure: cannot write the output to standard output\n";
  return std::max(status, static_cast<int>(kStatusRefused));
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  std::string error;
  if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                          &options, &error)) {
    std::cerr << error << "\n";
    return kStatusUsage;
  }
  if (options.help) {
    std::cout << usage_text();
    return with_output_checked(0);
  }
  if (options.version) {
    std::cout << version_text();
    return with_output_checked(0);
  }
  return with_output_checked(run(options));
}

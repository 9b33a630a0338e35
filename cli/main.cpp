// The program entry: reads the command line, answers `--help` and
// `--version`, and hands everything else to the run sequence.
//
// Exit status: 0 after the reports, 1 for an input that cannot be opened or
// is refused, 2 for a usage error, 3 when the analysis cannot progress; with
// objdump input, the highest status of its routines.
#include "CommandLine.h"
#include "Run.h"

#include <iostream>
#include <string>
#include <vector>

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
    return std::cout.flush() ? 0 : kStatusRefused;
  }
  if (options.version) {
    std::cout << version_text();
    return std::cout.flush() ? 0 : kStatusRefused;
  }
  return run(options);
}

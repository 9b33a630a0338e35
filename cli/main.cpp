// The program entry: reads the command line, answers `--help` and
// `--version`, and hands everything else to the run sequence.
//
// Exit status: 0 after the reports, 1 for an input that cannot be opened or
// is refused, 2 for a usage error, 3 when the analysis cannot progress; with
// objdump input, the highest status of its routines. Output that cannot be
// written (a full disk, a closed descriptor), to standard output or to
// standard error, makes the status 1, never a silent success.
#include "CommandLine.h"
#include "Run.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

using namespace structure;

namespace {

/// `status`, or the refusal status when standard output or standard error
/// could not take everything written to it; a failure of standard output
/// gets an error line.
int with_output_checked(int status) {
  if (!std::cout.flush()) {
    std::cerr << "structure: cannot write the output to standard output\n";
    status = std::max(status, static_cast<int>(kStatusRefused));
  }
  if (!std::cerr.flush())
    status = std::max(status, static_cast<int>(kStatusRefused));
  return status;
}

int run_command_line(int argc, char **argv) {
  Options options;
  std::string error;
  if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                          &options, &error)) {
    std::cerr << error << "\n";
    return with_output_checked(kStatusUsage);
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

} // namespace

int main(int argc, char **argv) {
  // The last resort: no exception leaves the program unreported. No input
  // is known to reach it.
  try {
    return run_command_line(argc, argv);
  } catch (const std::bad_alloc &) {
    std::cerr << "structure: out of memory\n";
  } catch (const std::exception &exception) {
    std::cerr << "structure: internal error: " << exception.what() << "\n";
  } catch (...) {
    std::cerr << "structure: internal error: unknown exception\n";
  }
  return kStatusStuck;
}

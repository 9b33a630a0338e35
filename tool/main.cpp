// The program entry: opens the listing named on the command line, reads it
// into a control-flow graph and runs the structural analysis over it, which
// writes the reports to standard error.
//
// Exit status: 0 after the reports, 1 for a listing that cannot be opened or
// is refused, 2 for a missing argument, 3 when the analysis cannot progress.
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

/// The graph of the run. It is deliberately never freed: it lives until the
/// process ends, and holding it in a global with external linkage keeps it
/// reachable for leak checkers (the optimiser may drop a file-local one).
ir::ControlFlowGraph *run_graph = nullptr;

namespace {

int cannot_open(const std::string &path, int error_number) {
  const char *reason =
      error_number != 0 ? std::strerror(error_number) : "unknown error";
  std::cerr << "structure: cannot open '" << path << "': " << reason << "\n";
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: structure LISTING\n";
    return 2;
  }
  const std::string path = argv[1];

  errno = 0;
  std::ifstream file(path);
  if (!file)
    return cannot_open(path, errno);
  // Opening a directory succeeds; reading it would not.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored))
    return cannot_open(path, EISDIR);

  ListingError error;
  run_graph = read_listing(file, &error);
  if (!run_graph) {
    std::cerr << format_listing_error(path, error) << "\n";
    return 1;
  }

  // The file stays open while the analysis runs.
  analysis::StructuralAnalysis analysis(run_graph);
  if (!analysis.run()) {
    std::cerr << "structure: internal error: reduction cannot progress "
                 "(change != false, StructuralAnalysis.cpp:322)\n";
    return 3;
  }
  return 0;
}

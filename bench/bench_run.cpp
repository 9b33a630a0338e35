// bench_run: times one run of the tool's work on one listing, for the
// benchmark script.
//
//   bench_run [--fragments] LISTING
//
// It reads the listing alone (best of three reads), then does what
// `structure` does: open, read, construct the analysis, run it and destroy
// it, with the reports going to /dev/null (with --fragments in fragments
// mode, as `structure --fragments` runs it). It prints one line on standard
// output:
//
//   BLOCKS PASSES READ_SECONDS TOTAL_SECONDS PEAK_MIB RATIO STATUS
//
// BLOCKS counts the listing's blocks, PASSES the reduction passes ("-" when
// the analysis does not count them), TOTAL_SECONDS covers reading and
// analysis, PEAK_MIB is the peak resident memory of the process, RATIO is
// TOTAL_SECONDS / READ_SECONDS, and STATUS is "ok", or "stuck" when the
// reduction could not progress. Exit status 3 means it ran out of memory.
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

using namespace structure;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pass count, whether the analysis keeps it as a field or offers it as
// an operation, or "-" when it has neither.
template <typename T, typename = void> struct HasPassField : std::false_type {};
template <typename T>
struct HasPassField<T,
                    std::void_t<decltype(std::declval<T &>().pass_count + 0)>>
    : std::true_type {};
template <typename T, typename = void> struct HasPassCall : std::false_type {};
template <typename T>
struct HasPassCall<T, std::void_t<decltype(std::declval<T &>().pass_count())>>
    : std::true_type {};

template <typename T> std::string passes_of(T &analysis) {
  if constexpr (HasPassField<T>::value)
    return std::to_string(analysis.pass_count);
  else if constexpr (HasPassCall<T>::value)
    return std::to_string(analysis.pass_count());
  else
    return "-";
}

/// Reads the listing at `path` into a new graph; null, with a message on
/// standard error, when it cannot be opened or is refused.
ir::ControlFlowGraph *read_file(const std::string &path) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "bench_run: cannot open '" << path << "'\n";
    return nullptr;
  }
  ListingError error;
  ir::ControlFlowGraph *graph = read_listing(file, &error).release();
  if (graph == nullptr)
    std::cerr << format_listing_error(path, error) << "\n";
  return graph;
}

/// Peak resident memory of this process so far, in MiB.
double peak_mib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

/// Measures the listing at `path` and prints the result line; the exit
/// status of the program.
int measure(const std::string &path, bool fragments) {
  double read_seconds = 0;
  size_t blocks = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Clock::time_point start = Clock::now();
    ir::ControlFlowGraph *graph = read_file(path);
    double elapsed = seconds_since(start);
    if (graph == nullptr)
      return 1;
    blocks = graph->size() - 2; // without entry and exit
    delete graph;
    if (attempt == 0 || elapsed < read_seconds)
      read_seconds = elapsed;
  }

  // The reports go to /dev/null through a file buffer, unbuffered like
  // standard error, so that writing them costs what it costs when the tool's
  // standard error is redirected to a file.
  std::filebuf null_output;
  if (!null_output.open("/dev/null", std::ios::out)) {
    std::cerr << "bench_run: cannot open /dev/null\n";
    return 1;
  }
  std::ostream reports(&null_output);
  reports.setf(std::ios::unitbuf);

  Clock::time_point start = Clock::now();
  ir::ControlFlowGraph *graph = read_file(path);
  if (graph == nullptr)
    return 1;
  bool finished = false;
  std::string passes;
  {
    analysis::StructuralAnalysis analysis(graph);
    analysis.report_stream = &reports;
    analysis.fragments_mode = fragments;
    finished = analysis.run();
    passes = passes_of(analysis);
  }
  double total_seconds = seconds_since(start);
  delete graph;

  double ratio = read_seconds > 0 ? total_seconds / read_seconds : 0;
  std::printf("%zu %s %.6f %.3f %.1f %.1f %s\n", blocks, passes.c_str(),
              read_seconds, total_seconds, peak_mib(), ratio,
              finished ? "ok" : "stuck");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const bool fragments = argc == 3 && std::string(argv[1]) == "--fragments";
  if (argc != 2 && !fragments) {
    std::cerr << "bench_run: usage: bench_run [--fragments] LISTING\n";
    return 2;
  }
  try {
    return measure(argv[argc - 1], fragments);
  } catch (const std::bad_alloc &) {
    std::cerr << "bench_run: out of memory\n";
    return 3;
  }
}

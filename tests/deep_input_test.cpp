// Tests of listings of 100,000 blocks whose depth-first numbering is 100,000
// deep: a chain, a chain of self loops (its regions nest 100,000 deep) and one
// loop around all blocks (its path tests walk 100,000 deep). Each is read and
// analysed on a thread with an 8 MiB stack, the usual default, where any
// walk that recursed as deep as the input would overflow; the reports are
// compared whole.
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

using namespace structure;

namespace {

constexpr int kBlocks = 100000;
constexpr std::size_t kStackBytes = 8u << 20;
const char *const kNoUnstructuredBranches = "\nUnstructured Branches:\n\n";

std::string address(int line) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", 0x00401000u + 3u * line);
  return text;
}

/// Body line `line`: `mnemonic` at column 12 and, for a jump, the address of
/// line `target` at column 24.
std::string body_line(int line, const std::string &mnemonic, int target = -1) {
  std::string text = "  " + address(line) + ": " + mnemonic;
  if (target >= 0)
    text += std::string(24 - text.size(), ' ') + address(target);
  return text + "\n";
}

std::string label(int block) { return "B" + std::to_string(block); }

struct Outcome {
  std::string error;
  bool completed = false;
  std::string reports;
};

struct Job {
  const std::string *listing;
  Outcome outcome;
};

void *read_and_analyse(void *argument) {
  Job &job = *static_cast<Job *>(argument);
  std::istringstream stream(*job.listing);
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  if (!graph) {
    job.outcome.error = format_listing_error("deep.lst", error);
    return nullptr;
  }
  std::ostringstream reports;
  analysis::StructuralAnalysis structural(graph.get());
  structural.report_stream = &reports;
  job.outcome.completed = structural.run();
  job.outcome.reports = reports.str();
  return nullptr;
}

/// Reads and analyses `listing` on a thread whose stack is 8 MiB.
Outcome analyse_in_default_stack(const std::string &listing) {
  Job job{&listing, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  const int created =
      pthread_create(&thread, &attributes, read_and_analyse, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    ADD_FAILURE() << "cannot start the analysis thread";
    return job.outcome;
  }
  pthread_join(thread, nullptr);
  return job.outcome;
}

/// Line count and the first line where `actual` and `expected` differ; a
/// failure message names both lines rather than printing megabytes.
void expect_same_lines(const std::string &actual, const std::string &expected) {
  std::istringstream a(actual), e(expected);
  std::string line_a, line_e;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_e = static_cast<bool>(std::getline(e, line_e));
    if (!more_a && !more_e)
      break;
    if (more_a != more_e || line_a != line_e) {
      ADD_FAILURE() << "reports differ at line " << line << ":\n  actual:   "
                    << (more_a ? line_a.substr(0, 200) : "(end)")
                    << "\n  expected: "
                    << (more_e ? line_e.substr(0, 200) : "(end)");
      return;
    }
  }
  EXPECT_EQ(actual.size(), expected.size()) << "line ends differ";
}

void expect_reports(const std::string &listing, const std::string &expected) {
  const Outcome outcome = analyse_in_default_stack(listing);
  ASSERT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.completed) << "the reduction could not progress";
  expect_same_lines(outcome.reports, expected);
}

// Every line but the last jumps to the next one: blocks B1 to B100000 in one
// sequence, entry and exit at its ends. The chain test takes in all of it.
TEST(DeepInput, Chain) {
  std::string listing = "_f:\n";
  for (int line = 0; line + 1 < kBlocks; ++line)
    listing += body_line(line, "jmp", line + 1);
  listing += body_line(kBlocks - 1, "ret");

  std::string tree = "\tBlock      \tentry\texit\t";
  std::string outline = "entry\nexit\n";
  for (int block = 1; block <= kBlocks; ++block) {
    tree += label(block) + "\t";
    outline += label(block) + "\n";
  }
  expect_reports(listing, tree + "\n" + outline + kNoUnstructuredBranches);
}

// Every line but the last is a conditional jump to itself: each block loops
// on itself and falls through to the next. The reduction goes from the exit
// upwards, one self loop and one two-member block at a time, so the block
// regions nest 100,000 deep and the reports walk that deep.
TEST(DeepInput, ChainOfSelfLoops) {
  std::string listing = "_f:\n";
  for (int line = 0; line + 1 < kBlocks; ++line)
    listing += body_line(line, "jne", line);
  listing += body_line(kBlocks - 1, "ret");

  std::string tree = "\tBlock      \tentry\tB2\tB1\t\n";
  for (int block = 2; block < kBlocks; ++block)
    tree += "\tBlock      \t" + label(block) + "\t" + label(block + 1) + "\t\n";
  tree += "\tBlock      \t" + label(kBlocks) + "\texit\t\n";
  for (int block = kBlocks - 1; block >= 1; --block)
    tree += "\tSelfLoop   \t" + label(block) + "\t\n";
  std::string outline = "entry\n";
  for (int block = 2; block < kBlocks; ++block)
    outline += "while () {\n   " + label(block) + "\n}\n";
  outline += label(kBlocks) + "\nexit\nwhile () {\n   B1\n}\n";
  expect_reports(listing, tree + outline + kNoUnstructuredBranches);
}

// A chain of jumps whose second last block jumps back to the first: one
// natural loop around 99,999 blocks, found by path tests that walk the whole
// chain.
TEST(DeepInput, OneLoopAroundEverything) {
  std::string listing = "_f:\n";
  for (int line = 0; line + 2 < kBlocks; ++line)
    listing += body_line(line, "jmp", line + 1);
  listing += body_line(kBlocks - 2, "jne", 0);
  listing += body_line(kBlocks - 1, "ret");

  const std::string last = label(kBlocks);
  std::string tree = "\tBlock      \tentry\t" + last + "\tB1\t\n";
  tree += "\tBlock      \t" + last + "\texit\t\n";
  tree += "\tNaturalLoop\tB1\tB2\t\n";
  tree += "\tBlock      \tB2\t";
  for (int block = 3; block < kBlocks; ++block)
    tree += label(block) + "\t";
  tree += "\n";
  std::string outline = "entry\n" + last + "\nexit\ndo {\n";
  for (int block = 1; block < kBlocks; ++block)
    outline += "   " + label(block) + "\n";
  outline += "} while()\n";
  expect_reports(listing, tree + outline + kNoUnstructuredBranches);
}

} // namespace

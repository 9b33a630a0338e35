// Tests of the library's entry (Structure.h) that the consumer projects do
// not reach: each input format from a path and from bytes, the results a
// routine carries, the defaults against the tool's runs, and the errors.
#include "Structure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace structure;

namespace {

// Joined with "/" and a relative name wherever a path is built. The expected error messages
// contain the same joined path, so its spelling must reach the library unchanged.
const std::string kDir = STRUCTURE_TEST_DIR;

// A file that cannot be opened gives an empty string and no failure here, so it shows only in the
// caller's comparison.
std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  // Stream buffer iterators copy each byte, white space included, which formatted reading would
  // skip.
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

/// What the tool writes to standard output for `arguments` (run in the
/// test folder), its standard error dropped.
std::string tool_output(const std::string &arguments) {
  // The cd lets arguments such as elf/calls.o resolve in the test folder, and && keeps the tool
  // from running elsewhere when the cd fails. STRUCTURE_BINARY must be a string literal, as it is
  // joined to its neighbours at compile time. The arguments stay unquoted so that the shell splits
  // them into words.
  const std::string command = "cd '" + kDir + "' && '" STRUCTURE_BINARY "' " +
                              arguments + " 2>/dev/null";
  // Stays empty when the pipe cannot be opened. The tool's exit status is dropped too, so a failed
  // run shows only as differing text.
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char block[4096];
    std::size_t got;
    // The block has no terminating null, so the append takes the count read; a short last block
    // adds just its own bytes.
    while ((got = fread(block, 1, sizeof block, pipe)) > 0)
      text.append(block, got);
    pclose(pipe);
  }
  return text;
}

TEST(Facade, EachFormatFromAPathAndFromBytes) {
  const struct {
    const char *path;
    InputFormat format;
    // 0 leaves the count open: such a file need only give at least one routine.
    std::size_t routines;
    bool named;
  } cases[] = {
      {"golden/if-then-else.lst", InputFormat::Listing, 1, false},
      {"objdump/object-att.objdump", InputFormat::Objdump, 0, true},
      {"elf/calls.o", InputFormat::Elf, 7, true},
      {"code/objects.a", InputFormat::ElfArchive, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = kDir + "/" + c.path;
    EXPECT_EQ(file_format(path), c.format);
    const AnalysedFile file = analyse_file(path);
    const AnalysedFile bytes = analyse_bytes(read_file(path), path);
    EXPECT_EQ(file.result.status, kStatusReported);
    EXPECT_EQ(file.result.error, "");
    EXPECT_EQ(file.result.format, c.format);
    EXPECT_EQ(bytes.result.format, c.format);
    // Without this stop an empty result would pass, since the loop below would check nothing.
    ASSERT_FALSE(file.routines.empty());
    if (c.routines != 0) {
      EXPECT_EQ(file.routines.size(), c.routines);
    }
    // The loop indexes both lists with the same i, so unequal sizes must end the test first.
    ASSERT_EQ(bytes.routines.size(), file.routines.size());
    for (std::size_t i = 0; i < file.routines.size(); ++i) {
      const AnalysedRoutine &routine = *file.routines[i];
      EXPECT_EQ(routine.has_name, c.named);
      // An alias shares the results of the routine it names.
      const AnalysedRoutine &results =
          routine.same_code ? *routine.same_code : routine;
      ASSERT_TRUE(results.graph && results.analysis && results.code &&
                  results.facts);
      EXPECT_FALSE(results.spans.empty());
      EXPECT_FALSE(results.routine.instructions.empty());
      EXPECT_EQ(routine.reports, bytes.routines[i]->reports);
      std::ostringstream one, other;
      // Given the routine itself, not the results chosen above, so writing an alias is covered as
      // well.
      write_code(one, routine);
      write_code(other, *bytes.routines[i]);
      EXPECT_EQ(one.str(), other.str());
    }
  }
}

TEST(Facade, DefaultsGiveWhatTheToolGives) {
  // The reports equal the tool's, the code view its --code.
  const AnalysedFile listing = analyse_file(kDir + "/golden/if-then-else.lst");
  ASSERT_EQ(listing.routines.size(), 1u);
  EXPECT_EQ(listing.routines[0]->reports,
            read_file(kDir + "/golden/if-then-else.expected"));

  ReadOptions options;
  // Narrows the seven routines of calls.o to one, which is why index 0 is the right one below.
  options.functions = {"over_lock"};
  const AnalysedFile elf = analyse_file(kDir + "/elf/calls.o", options);
  ASSERT_EQ(elf.routines.size(), 1u);
  const AnalysedRoutine &routine = *elf.routines[0];
  EXPECT_EQ(routine.name, "over_lock");
  std::ostringstream code, dot;
  write_code(code, routine);
  EXPECT_EQ(code.str(),
            tool_output("-q --code --function over_lock elf/calls.o"));
  // Without the code view the analysis is that of the tool's --dot run.
  options.code_view = false;
  // The options still hold the function filter, so this run also gives just over_lock.
  const AnalysedFile plain = analyse_file(kDir + "/elf/calls.o", options);
  ASSERT_EQ(plain.routines.size(), 1u);
  // The code pointer is null without the code view, and write_dot has to work on such a routine.
  EXPECT_EQ(plain.routines[0]->code, nullptr);
  write_dot(dot, *plain.routines[0]);
  EXPECT_EQ(dot.str(), tool_output("--dot --function over_lock elf/calls.o"));
}

TEST(Facade, ErrorsAreTheToolsLines) {
  const struct {
    std::string path;
    // Filled by position: {{"nope"}} lands in the list of function names, as the expected messages
    // show. Reordering the fields of ReadOptions can change what these cases ask for.
    ReadOptions options;
    int status;
    std::string error;
  } cases[] = {
      {kDir + "/no-such-file",
       {},
       kStatusRefused,
       "structure: cannot open '" + kDir +
           "/no-such-file': No such file or directory"},
      {kDir + "/elf/calls.o",
       {{"nope"}},
       kStatusRefused,
       "structure: no routine named 'nope' in '" + kDir + "/elf/calls.o'"},
      {kDir + "/golden/if-then-else.lst",
       {{"main"}},
       kStatusUsage,
       "structure: option '--function' needs objdump input, and '" + kDir +
           "/golden/if-then-else.lst' is a listing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const AnalysedFile file = analyse_file(c.path, c.options);
    EXPECT_EQ(file.result.status, c.status);
    EXPECT_EQ(file.result.error, c.error);
    // A failed analysis hands back no routines at all, for a file that cannot be opened as for a
    // filter that cannot be met.
    EXPECT_TRUE(file.routines.empty());
  }
}

TEST(Facade, ListsAndJobs) {
  const std::string path = kDir + "/elf/calls.o";
  // The comparison covers order as well as names. The seven names match the count given for this
  // file in the first test, so a change to calls.o touches both.
  EXPECT_EQ(list_routines(path, ReadOptions()).names,
            (std::vector<std::string>{"abort", "stop", "calls_local",
                                      "calls_relocated", "over_lock", "padded",
                                      "tail_zeros"}));
  // Several jobs deliver the same routines in the same order.
  ReadOptions jobs;
  // Fewer jobs than the seven routines, so results delivered in order of completion could put a
  // name at the wrong index.
  jobs.jobs = 3;
  const AnalysedFile one = analyse_file(path);
  const AnalysedFile three = analyse_file(path, jobs);
  ASSERT_EQ(three.routines.size(), one.routines.size());
  for (std::size_t i = 0; i < one.routines.size(); ++i) {
    EXPECT_EQ(three.routines[i]->name, one.routines[i]->name);
    EXPECT_EQ(three.routines[i]->reports, one.routines[i]->reports);
  }
}

} // namespace

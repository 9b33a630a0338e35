// Tests of the `structure` command line that golden cases cannot express:
// no argument, a path that names no file, a directory, a pipe, and extra
// arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

/// Runs `structure ARGUMENTS` through the shell in the test directory, with
/// standard input from `input` (a shell command) when given.
Outcome run_structure(const std::string &arguments,
                      const std::string &input = "") {
  char directory[] = "/tmp/structure-command-line-XXXXXX";
  EXPECT_TRUE(mkdtemp(directory));
  const std::string work = directory;
  std::string command = "cd '" STRUCTURE_TEST_DIR "' && ";
  if (!input.empty())
    command += input + " | ";
  command += "'" STRUCTURE_BINARY "' " + arguments + " >'" + work +
             "/out' 2>'" + work + "/err'";
  Outcome run;
  int result = std::system(command.c_str());
  if (result != -1 && WIFEXITED(result))
    run.status = WEXITSTATUS(result);
  run.out = read_file(work + "/out");
  run.err = read_file(work + "/err");
  std::system(("rm -rf '" + work + "'").c_str());
  return run;
}

TEST(CommandLine, NoArgumentIsAUsageError) {
  Outcome run = run_structure("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "usage: structure LISTING\n");
}

TEST(CommandLine, MissingFile) {
  Outcome run = run_structure("golden/no-such-listing.lst");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "structure: cannot open 'golden/no-such-listing.lst': "
                     "No such file or directory\n");
}

TEST(CommandLine, Directory) {
  Outcome run = run_structure("golden");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "structure: cannot open 'golden': Is a directory\n");
}

TEST(CommandLine, PipeIsRefusedBecauseTheListingIsReadTwice) {
  Outcome run = run_structure("/dev/stdin", "cat ../examples/if-then-else.lst");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "structure: cannot read '/dev/stdin': not a seekable "
                     "file (the listing is read twice)\n");
}

TEST(CommandLine, ExtraArgumentsChangeNothing) {
  Outcome plain = run_structure("../examples/if-then-else.lst");
  Outcome extra = run_structure("../examples/if-then-else.lst more 'and more'");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err, "");
  EXPECT_EQ(extra.status, plain.status);
  EXPECT_EQ(extra.out, plain.out);
  EXPECT_EQ(extra.err, plain.err);

  Outcome refused = run_structure("golden/no-such-listing.lst extra");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "structure: cannot open 'golden/no-such-listing.lst': "
                         "No such file or directory\n");
}

} // namespace

// Compiles a small C program with the system's compiler, disassembles it
// with the system's objdump in AT&T and Intel syntax, and runs the tool on
// both texts: every routine must be reported (status 0, no error line), and
// both syntaxes must give the same reports. Skipped when gcc or objdump is
// missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

// Drives the built tool from end to end through shell commands and files in a temporary directory.
// The fixture creates the directory and writes this program into it; each case then builds a
// binary there, and disassemble_and_run turns it into text, runs the tool and collects its status
// and both output streams. The program has loops, recursion, a switch and calls to exit and abort,
// so its routines differ in shape.
const char kProgram[] = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct node { int key; struct node *left, *right; };

static struct node *insert(struct node *root, struct node *n) {
  struct node **at = &root;
  while (*at)
    at = n->key < (*at)->key ? &(*at)->left : &(*at)->right;
  *at = n;
  return root;
}

static int depth(const struct node *n) {
  if (!n) return 0;
  int l = depth(n->left), r = depth(n->right);
  return 1 + (l > r ? l : r);
}

int classify(int c) {
  switch (c) {
  case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
  case ' ': return 2;
  case '0': case '1': case '2': case '3': return 3;
  case '\n': return 4;
  default: return c < 0 ? -1 : 0;
  }
}

int checked_div(int a, int b) {
  if (b == 0) {
    fputs("division by zero\n", stderr);
    exit(2);
  }
  return a / b;
}

int main(int argc, char **argv) {
  if (argc < 2) abort();
  struct node nodes[64];
  struct node *root = NULL;
  int count = (int)strlen(argv[1]);
  for (int i = 0; i < count && i < 64; i++) {
    nodes[i].key = classify(argv[1][i]) * 100 + i;
    nodes[i].left = nodes[i].right = NULL;
    root = insert(root, &nodes[i]);
  }
  int d = 0;
  do d += checked_div(depth(root), count ? count : 1); while (d < 3);
  printf("%d\n", d);
  return 0;
}
)";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives an empty string for a file that can't be opened, the same as for an empty file.
std::string read_file(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Returns the exit status, or -1 if no shell could be started or it did not exit normally. Exit
// statuses are 0 to 255, so -1 can't be mistaken for one.
int shell(const std::string &command) {
  const int result = std::system(command.c_str());
  return result != -1 && WIFEXITED(result) ? WEXITSTATUS(result) : -1;
}

bool have(const char *program) {
  return shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

class SystemObjdump : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip leaves SetUp before `work` is set, but TearDown still runs, which is why it tests
    // for an empty path.
    if (!have("gcc") || !have("objdump"))
      GTEST_SKIP() << "gcc or objdump is not installed";
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char directory[] = "/tmp/structure-objdump-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    work = directory;
    // The temporary stream is closed at the end of this statement, so the source is complete
    // before gcc reads it.
    std::ofstream(work + "/prog.c") << kProgram;
  }
  void TearDown() override {
    if (!work.empty())
      shell("rm -rf '" + work + "'");
  }

  /// Disassembles `binary` with `options` and runs the tool on the text.
  Outcome disassemble_and_run(const std::string &binary,
                              const std::string &options) {
    const std::string text = work + "/text";
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(shell("objdump " + options + " '" + work + "/" + binary + "' >'" +
                    text + "'"),
              0);
    Outcome run;
    // STRUCTURE_BINARY must be a string literal, since it is joined to its neighbours at compile
    // time. The two streams go to separate files because the test wants reports on one and nothing
    // on the other.
    run.status = shell("'" STRUCTURE_BINARY "' '" + text + "' >'" + work +
                       "/out' 2>'" + work + "/err'");
    run.out = read_file(work + "/out");
    run.err = read_file(work + "/err");
    return run;
  }

  std::string work;
};

/// The number of lines of `text` that begin with `prefix`.
std::size_t lines_beginning(const std::string &text,
                            const std::string &prefix) {
  std::size_t count = 0;
  // Moves from line start to line start. For "<a\nb\n<c" and "<" it tests positions 0, 3 and 5 and
  // counts 2; the last line needs no newline.
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, prefix.size(), prefix) == 0)
      ++count;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return count;
}

TEST_F(SystemObjdump, BothSyntaxesReportEveryRoutine) {
  // The first two builds are unlinked objects, where -r prints the relocations that name the
  // called functions.
  const struct {
    const char *build;
    const char *binary;
    const char *options;
  } cases[] = {
      {"gcc -O2 -c prog.c -o prog.o", "prog.o", "-d -r"},
      {"gcc -O0 -c prog.c -o prog0.o", "prog0.o", "-d -r -w"},
      {"gcc -O2 prog.c -o prog", "prog", "-d"},
      {"gcc -O1 prog.c -o prog1", "prog1", "-d --no-show-raw-insn"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.build);
    // Without a binary the rest of the case has no meaning, so a failed build ends the test.
    ASSERT_EQ(shell("cd '" + work + "' && " + c.build), 0);
    const Outcome att = disassemble_and_run(c.binary, c.options);
    const Outcome intel =
        disassemble_and_run(c.binary, std::string(c.options) + " -M intel");
    EXPECT_EQ(att.status, 0);
    EXPECT_EQ(att.out, "");
    EXPECT_EQ(lines_beginning(att.err, "<main>:"), 1u);
    EXPECT_EQ(lines_beginning(att.err, "<classify>:"), 1u);
    EXPECT_EQ(lines_beginning(att.err, "structure:"), 0u);
    EXPECT_EQ(att.err.find(": error: "), std::string::npos);
    // Every routine gives its heading and its three reports.
    EXPECT_EQ(lines_beginning(att.err, "<"),
              lines_beginning(att.err, "Unstructured Branches:"));
    EXPECT_EQ(intel.status, 0);
    EXPECT_EQ(intel.out, "");
    // Both runs read the same path, so a difference here can only come from the text's syntax.
    EXPECT_EQ(intel.err, att.err);
  }
}

} // namespace

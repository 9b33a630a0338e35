// Bad input through the `structure` executable: empty files, NUL bytes and
// other binary bytes, missing final line feeds, carriage returns, tabs in the
// columns, lines at the length limit and listings of nothing but jumps to
// themselves, plus the refused kinds of line that no golden case shows. Each
// file gets either the reports or its one error line, always with the
// matching exit status and nothing on standard output. The reader's own table
// (listing_reader_test.cpp) holds the finer cases of each refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

/// A scratch folder in which listings are written as f.lst and run.
class Scratch {
public:
  Scratch() {
    char name[] = "/tmp/structure-bad-input-XXXXXX";
    if (mkdtemp(name))
      folder = name;
  }
  ~Scratch() {
    if (!folder.empty())
      std::system(("rm -rf '" + folder + "'").c_str());
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  /// Runs `structure f.lst` in the folder with `bytes` as f.lst.
  Outcome run(const std::string &bytes) {
    Outcome outcome;
    if (folder.empty()) {
      ADD_FAILURE() << "no scratch folder";
      return outcome;
    }
    std::ofstream(folder + "/f.lst", std::ios::binary) << bytes;
    const std::string command =
        "cd '" + folder + "' && '" STRUCTURE_BINARY "' f.lst >out 2>err";
    const int result = std::system(command.c_str());
    if (result != -1 && WIFEXITED(result))
      outcome.status = WEXITSTATUS(result);
    outcome.out = read_file(folder + "/out");
    outcome.err = read_file(folder + "/err");
    return outcome;
  }

private:
  std::string folder;
};

struct Case {
  const char *name;
  std::string bytes;
  int status;
  std::string err;
};

void expect_outcomes(const std::vector<Case> &cases) {
  Scratch scratch;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = scratch.run(c.bytes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

/// `text` with every line feed turned into a carriage return and line feed.
std::string with_crlf(const std::string &text) {
  std::string result;
  for (char c : text)
    result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

const std::string kNul(1, '\0');

const std::string kIfThenElse = "_f:\n"
                                "  00401000: cmp         eax,1\n"
                                "  00401003: je          0040100C\n"
                                "  00401005: mov         eax,2\n"
                                "  0040100A: jmp         0040100E\n"
                                "  0040100C: mov         al,3\n"
                                "  0040100E: ret\n";

const std::string kIfThenElseReports = "\tBlock      \tentry\tB4\t\n"
                                       "\tBlock      \tB4\texit\t\n"
                                       "\tIfThenElse \tentry\tB2\tB3\t\n"
                                       "\tBlock      \tentry\tB1\t\n"
                                       "entry\nB1\nif() {\n   B2\n}\n"
                                       "else {\n   B3\n}\nB4\nexit\n"
                                       "\nUnstructured Branches:\n\n";

/// The reports of any listing whose body is one block without edges.
const std::string kOneBlockReports = "\tBlock      \tentry\texit\tB1\t\n"
                                     "entry\nexit\nB1\n"
                                     "\nUnstructured Branches:\n\n";

const std::string kNoMarker =
    "f.lst:1: error: no marker line (a line beginning with '_')\n";
const std::string kTooLong =
    "f.lst:2: error: line too long (more than 255 characters)\n";

/// An ordinary instruction line of exactly `length` characters.
std::string mov_line(std::size_t length) {
  std::string text = "  00401000: mov         eax,";
  return text + std::string(length - text.size(), '1') + "\n";
}

TEST(BadInput, EmptyAndBinaryFiles) {
  expect_outcomes({
      {"empty file", "", 1, kNoMarker},
      {"only line feeds", "\n\n\n", 1,
       "f.lst:3: error: no marker line (a line beginning with '_')\n"},
      {"64 NUL bytes", std::string(64, '\0'), 1, kNoMarker},
      {"300 NUL bytes", std::string(300, '\0'), 1,
       "f.lst:1: error: line too long (more than 255 characters)\n"},
      {"a body line of NUL bytes", "_f:\n" + std::string(40, '\0') + "\n", 1,
       "f.lst:2: error: no ':' ending the address in columns 3 to 11\n"},
      {"NUL bytes in the marker text and in an operand",
       "_" + kNul + kNul + "\n  00401000: mov         eax," + kNul + "\n", 0,
       kOneBlockReports},
      {"NUL byte after a jump target",
       "_f:\n  00401000: jmp         00401000" + kNul + "\n", 1,
       "f.lst:2: error: jump target '00401000\\x00' is not the address of a "
       "body line\n"},
      {"bytes above 0x7f are written as they are",
       "_\xff\n  00401000: jmp         \xfe\xff\n", 1,
       "f.lst:2: error: jump target '\xfe\xff' is not the address of a body "
       "line\n"},
  });
}

TEST(BadInput, LineEnds) {
  const std::string no_final_line_feed =
      kIfThenElse.substr(0, kIfThenElse.size() - 1);
  expect_outcomes({
      {"line feeds", kIfThenElse, 0, kIfThenElseReports},
      {"no final line feed", no_final_line_feed, 0, kIfThenElseReports},
      {"carriage returns and line feeds", with_crlf(kIfThenElse), 0,
       kIfThenElseReports},
      {"CR LF without a final line end", with_crlf(no_final_line_feed), 0,
       kIfThenElseReports},
      {"a final carriage return without line feed belongs to the line",
       "_f:\n  00401000: ret\r", 0, kOneBlockReports},
      {"a carriage return before CR LF belongs to the line",
       "_f:\n  00401000: jmp         00401000\r\r\n", 1,
       "f.lst:2: error: jump target '00401000\\x0d' is not the address of a "
       "body line\n"},
  });
}

// Tabs are not spaces: the address runs to the ':', the mnemonic to the
// first space, and a jump's target must start at column 24 after spaces.
TEST(BadInput, TabsInTheColumns) {
  expect_outcomes({
      {"tabs in the ignored columns 0 and 1", "_f:\n\t\t00401000: ret\n", 0,
       kOneBlockReports},
      {"tab in the address", "_f:\n  0040\t000: ret\n", 0, kOneBlockReports},
      {"tab before the mnemonic column", "_f:\n  00401000:\tret\n", 0,
       kOneBlockReports},
      {"a tab after jmp makes it no jump", "_f:\n  00401000: jmp\t00401000\n",
       0, kOneBlockReports},
      {"tab in the padding before the target",
       "_f:\n  00401000: jmp  \t      00401000\n", 1,
       "f.lst:2: error: jump target does not begin at column 24\n"},
      {"tab at column 24", "_f:\n  00401000: jmp         \t00401000\n", 1,
       "f.lst:2: error: jump target '\\x0900401000' is not the address of a "
       "body line\n"},
  });
}

TEST(BadInput, LineLength) {
  expect_outcomes({
      {"body line of 255 characters", "_f:\n" + mov_line(255), 0,
       kOneBlockReports},
      {"body line of 255 characters before CR LF",
       "_f:\r\n" + with_crlf(mov_line(255)), 0, kOneBlockReports},
      {"body line of 256 characters", "_f:\n" + mov_line(256), 1, kTooLong},
      {"body line of 256 characters without line end",
       "_f:\n" + mov_line(256).substr(0, 256), 1, kTooLong},
  });
}

TEST(BadInput, EveryLineJumpsToItself) {
  const std::string self_loop_then_unreachable = "\tBlock      \tentry\tB1\t\n"
                                                 "\tSelfLoop   \tB1\t\n"
                                                 "entry\nwhile () {\n   B1\n}\n"
                                                 "\nUnstructured Branches:\n\n";
  expect_outcomes({
      {"one jmp to itself", "_f:\n  00401000: jmp         00401000\n", 0,
       "\tBlock      \tentry\texit\tB1\t\n"
       "\tSelfLoop   \tB1\t\n"
       "entry\nexit\nwhile () {\n   B1\n}\n"
       "\nUnstructured Branches:\n\n"},
      // Nothing reaches the blocks after the first jmp, so the exit block
      // is unreachable too and left out of the reports.
      {"three jmps to themselves",
       "_f:\n"
       "  00401000: jmp         00401000\n"
       "  00401002: jmp         00401002\n"
       "  00401004: jmp         00401004\n",
       0, self_loop_then_unreachable},
      // Conditional jumps fall through as well; the last block always
      // leads to the exit block.
      {"conditional jumps to themselves, then jmp",
       "_f:\n"
       "  00401000: je          00401000\n"
       "  00401002: jne         00401002\n"
       "  00401004: jmp         00401004\n",
       0,
       "\tBlock      \tentry\tB2\tB1\t\n"
       "\tBlock      \tB2\tB3\t\n"
       "\tBlock      \tB3\texit\t\n"
       "\tSelfLoop   \tB3\t\n"
       "\tSelfLoop   \tB2\t\n"
       "\tSelfLoop   \tB1\t\n"
       "entry\nwhile () {\n   B2\n}\nwhile () {\n   B3\n}\nexit\n"
       "while () {\n   B1\n}\n"
       "\nUnstructured Branches:\n\n"},
  });
}

// The kinds of refused line that the golden cases do not show; every
// refusal is one line and status 1.
TEST(BadInput, RefusedLines) {
  expect_outcomes({
      {"marker line and nothing else", "_f:\n", 1,
       "f.lst:1: error: empty body (no instruction line after the marker "
       "line)\n"},
      {"line shorter than 13 characters", "_f:\n  00401000:\n", 1,
       "f.lst:2: error: instruction line too short (fewer than 13 "
       "characters)\n"},
      {"no ':' in columns 3 to 11", "_f:\n  0040100000: ret\n", 1,
       "f.lst:2: error: no ':' ending the address in columns 3 to 11\n"},
      {"empty address", "_f:\n  : ret         eax\n", 1,
       "f.lst:2: error: empty address (':' in column 2)\n"},
      {"jump into another routine",
       "_f:\n  00401000: je          00402000\n  00401002: ret\n", 1,
       "f.lst:2: error: jump target '00402000' is not the address of a body "
       "line\n"},
  });
}

// A marker line that ends the file without a line feed, also when carriage
// returns alone end the lines (so the whole file is one line), leaves an
// empty body like any other marker line.
TEST(BadInput, MarkerLineAtTheEndOfTheFile) {
  const std::string empty_body =
      "f.lst:1: error: empty body (no instruction line after the marker "
      "line)\n";
  expect_outcomes({
      {"marker line without line feed", "_f:", 1, empty_body},
      {"carriage returns alone", "_f:\r  00401000: ret\r", 1, empty_body},
      {"after a preamble line", "; f\n_f:", 1,
       "f.lst:2: error: empty body (no instruction line after the marker "
       "line)\n"},
  });
}

} // namespace

// Tests of ELF input that golden cases cannot express: files that are
// refused (truncated, malformed, other machines and byte orders, archives
// with foreign members), standard input, `--function`, and programs compiled
// with the system's compiler in several modes, whose reports must equal those
// of the system objdump's text routine by routine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// What one run of the tool left behind. A status of -1 is what shell returns when there is no exit
// status to report.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Returns the raw bytes of the file. One that cannot be opened reads as an empty string, with no
// error, so callers that need contents must check for them.
std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// std::system returns a wait status, not an exit code, so it is taken apart here. The result is -1
// when the shell could not be started or did not exit by itself.
int shell(const std::string &command) {
  const int result = std::system(command.c_str());
  return result != -1 && WIFEXITED(result) ? WEXITSTATUS(result) : -1;
}

bool have(const char *program) {
  return shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

const std::string kFixture = STRUCTURE_TEST_DIR "/elf/switches-pic.o";

class ElfInput : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the generated letters over the Xs, so this has to be a writable array and not
    // a pointer to a literal.
    char directory[] = "/tmp/structure-elf-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    work = directory;
  }
  void TearDown() override { shell("rm -rf '" + work + "'"); }

  void write(const std::string &name, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a command reads them. Binary mode and the string's length keep embedded zeros.
    std::ofstream(work + "/" + name, std::ios::binary) << bytes;
  }

  /// Runs `structure ARGUMENTS` in the work folder; `input`, when given, is
  /// a shell command whose output is standard input.
  Outcome run(const std::string &arguments, const std::string &input = "") {
    // The change of folder is in the same shell command as the tool, so relative names in the
    // arguments, and the out and err files, refer to the work folder.
    std::string command = "cd '" + work + "' && ";
    if (!input.empty())
      command += input + " | ";
    // The tool comes last in the pipeline, so the status is its own and not that of the input
    // command. Arguments go in unquoted: a test can add a redirection and must quote paths itself.
    command += "'" STRUCTURE_BINARY "' " + arguments + " >out 2>err";
    Outcome outcome;
    outcome.status = shell(command);
    outcome.out = read_file(work + "/out");
    outcome.err = read_file(work + "/err");
    return outcome;
  }

  std::string work;
};

std::string patched(std::size_t offset, char value) {
  std::string bytes = read_file(kFixture);
  bytes.at(offset) = value;
  return bytes;
}

TEST_F(ElfInput, RefusedFilesGiveOneLineNamingTheFile) {
  const std::string object = read_file(kFixture);
  // The cases cut the object at up to 1000 bytes, and a smaller one would not be cut at all.
  ASSERT_GT(object.size(), 1000u);
  // In an ELF header, byte 4 is the class, byte 5 the byte order and byte 18 the low byte of the
  // machine. Class 1 selects the 32-bit header of 52 bytes, so a file of 51 is one short, where
  // class 2 needs 64. The first row splits its string because the E of ELF would otherwise be read
  // as part of the hex escape.
  const struct {
    const char *name;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"short",
       "\x7f"
       "ELF",
       "structure: cannot read 'short': truncated ELF header (4 of 64 "
       "bytes)\n"},
      {"ident.o", object.substr(0, 16),
       "structure: cannot read 'ident.o': truncated ELF header (16 of 64 "
       "bytes)\n"},
      {"header.o", object.substr(0, 63),
       "structure: cannot read 'header.o': truncated ELF header (63 of 64 "
       "bytes)\n"},
      {"header32.o", patched(4, 1).substr(0, 51),
       "structure: cannot read 'header32.o': truncated ELF header (51 of 52 "
       "bytes)\n"},
      {"cut.o", object.substr(0, 1000),
       "structure: cannot read 'cut.o': truncated ELF file: the section header "
       "table lies outside the file\n"},
      {"arm.o", patched(18, 40),
       "structure: cannot read 'arm.o': unsupported machine 40: not x86-64 or "
       "x86\n"},
      {"big-endian.o", patched(5, 2),
       "structure: cannot read 'big-endian.o': unsupported byte order: not "
       "little-endian\n"},
      {"class.o", patched(4, 3),
       "structure: cannot read 'class.o': malformed ELF header (class, byte "
       "order or version)\n"},
      {"empty.a", "!<arch>\n", "structure: no routines in 'empty.a'\n"},
      {"cut.a", "!<arch>\nx",
       "structure: cannot read 'cut.a': member at offset 8: truncated archive "
       "member header (1 of 60 bytes)\n"},
      // The member's name comes from the file: a line feed in it must not
      // split the error line.
      {"line-feed.a",
       std::string("!<arch>\n") + "a\nb/            0           0     0     " +
           "644     14        `\n" + "not an object\n",
       "structure: cannot read 'line-feed.a': member 'a\\x0ab': not an ELF "
       "object\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    const Outcome outcome = run(c.name);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.error);
  }
}

/// An archive member's 60-byte header: `name` (with its '/' end), `size`.
std::string member_header(const std::string &name, std::size_t size) {
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  // The widths add up to 58, and the two-byte end mark makes 60. The size field begins at 16 + 12
  // + 6 + 6 + 8 = 48 and the end mark at 58, offsets the damaged archives rely on.
  return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) +
         field("644", 8) + field(std::to_string(size), 10) + "`\n";
}

/// `bytes` as an archive member named `name`, padded to an even size.
std::string member(const std::string &name, const std::string &bytes) {
  // The header gives the size without the padding. The extra line feed after an odd size puts the
  // next header on an even offset, as the archive format requires.
  return member_header(name + "/", bytes.size()) + bytes +
         (bytes.size() % 2 != 0 ? "\n" : "");
}

TEST_F(ElfInput, DamagedArchivesNameTheMemberAndWhatIsWrong) {
  const std::string object = read_file(kFixture);
  const std::string first = "!<arch>\n" + member("first.o", object);
  // Where the second header starts: the 8-byte archive mark plus the whole first member with its
  // padding. Messages that cannot name the member give this offset.
  const std::size_t second = first.size();
  const std::string at = std::to_string(second);
  std::string bad_end = member_header("second.o/", 2);
  bad_end[58] = '\'';
  // The damage is in the second member. A cut at 1000 bytes takes off 60 for the header and leaves
  // 940 of the object. The 30-byte object is declared with its true size, so the archive is sound
  // and the complaint comes from reading the ELF header. The name /99 points into a long-name
  // table that this archive lacks, so the member is known by its offset.
  const struct {
    const char *name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"past-end.a", first + member_header("second.o/", 1000000000) + "xx",
       "member 'second.o': truncated archive member (1000000000 bytes "
       "declared, 2 in the file)"},
      {"cut-member.a", first + member("second.o", object).substr(0, 1000),
       "member 'second.o': truncated archive member (" +
           std::to_string(object.size()) +
           " bytes declared, 940 in the "
           "file)"},
      {"short-object.a", first + member("second.o", object.substr(0, 30)),
       "member 'second.o': truncated ELF header (30 of 64 bytes)"},
      {"bad-size.a",
       first + member_header("second.o/", 0).replace(48, 3, "1x2"),
       "member 'second.o': malformed archive member size '1x2'"},
      {"bad-end.a", first + bad_end + "xx",
       "member 'second.o': malformed archive member header (no \"`\\n\" at "
       "its end)"},
      {"long-name.a", first + member_header("/99", 2) + "xx",
       "member at offset " + at +
           ": malformed archive member name '/99' (no entry of the long-name "
           "table there)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    const Outcome outcome = run(c.name);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "structure: cannot read '" + std::string(c.name) +
                               "': " + c.error + "\n");
  }

  // The second member's header cut at every byte: its name once the name
  // field is whole, its offset before.
  const std::string whole = first + member("second.o", object);
  // A cut of 0 would leave a complete archive with one member and 60 a complete header, so 1 to 59
  // are the lengths that give a broken header.
  for (std::size_t cut = 1; cut < 60; ++cut) {
    SCOPED_TRACE(cut);
    write("cut.a", whole.substr(0, second + cut));
    const std::string who =
        cut < 16 ? "member at offset " + at : "member 'second.o'";
    EXPECT_EQ(run("cut.a").err, "structure: cannot read 'cut.a': " + who +
                                    ": truncated archive member header (" +
                                    std::to_string(cut) + " of 60 bytes)\n");
  }
  // The same archive uncut is accepted, so the errors above are due to the cuts. It also shows
  // that two members may define the same routines.
  write("whole.a", whole);
  EXPECT_EQ(run("whole.a").status, 0);
}

TEST_F(ElfInput, ControlCharactersInNamesAreWrittenEscaped) {
  // `dense` and `dense.cold` renamed in the string table: a line feed and
  // an escape in a symbol name (the cold part joins its function).
  std::string object = read_file(kFixture);
  // The replacement has five bytes like the word it replaces, so no offset in the object moves. It
  // does not contain the word, so the search ends though it resumes at the same place.
  for (std::size_t at = object.find("dense"); at != std::string::npos;
       at = object.find("dense", at))
    object.replace(at, 5, "d\ne\x1bs");
  write("names.o", object);
  write("bad.lst", "no marker\n");
  const std::string shown = "d\\x0ae\\x1bs";
  // The shell's printf makes the raw names of the command line.
  const std::string raw = "\"$(printf 'd\\nxe\\033s' | tr -d x)\"";
  // An empty out_part or err_part is found in any string, so it leaves that stream unchecked.
  const struct {
    std::string arguments;
    int status;
    std::string out_part;
    std::string err_part;
  } cases[] = {
      {"--list names.o", 0, shown + "\nrepeated\n", ""},
      {"names.o", 0, "", "<" + shown + ">:\n"},
      {"-q --code names.o", 0, "<" + shown + ">:\n", ""},
      // DOT escapes the backslash of the escape as it does every one.
      {"-q --dot names.o", 0, "digraph \"d\\\\x0ae\\\\x1bs\" {", ""},
      {"--list --function " + raw + " names.o", 0, shown + "\n", ""},
      {"--function \"$(printf 'no\\033ne')\" names.o", 1, "",
       "structure: no routine named 'no\\x1bne' in 'names.o'\n"},
      {"\"$(printf 'x\\033.lst')\"", 1, "",
       "structure: cannot open 'x\\x1b.lst': No such file or directory\n"},
      {"- <bad.lst", 1, "", "<stdin>:1: error: no marker line"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.out.find(c.out_part), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << outcome.err;
    // Whatever the row expects, the raw escape character must reach neither stream. A raw line
    // feed cannot be tested this way, since the output has line feeds of its own.
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);
  }
}

TEST_F(ElfInput, ArchiveMemberThatIsNoObject) {
  if (!have("ar"))
    GTEST_SKIP() << "ar is not installed";
  write("notes.txt", "not an object\n");
  // The valid object comes first in the archive, yet nothing of it is reported: one foreign member
  // refuses the whole file.
  shell("cd '" + work + "' && cp '" + kFixture +
        "' first.o && ar rc mixed.a first.o notes.txt");
  const Outcome outcome = run("mixed.a");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "structure: cannot read 'mixed.a': member 'notes.txt': not an ELF "
            "object\n");
}

TEST_F(ElfInput, StandardInputAndFunctionSelection) {
  const Outcome whole = run("'" + kFixture + "'");
  ASSERT_EQ(whole.status, 0);
  // The report goes to standard error and must be the same whether the object is named or piped
  // in.
  EXPECT_EQ(run("-", "cat '" + kFixture + "'").err, whole.err);

  const Outcome some =
      run("--function tail --function dense '" + kFixture + "'");
  EXPECT_EQ(some.status, 0);
  // File order, whatever the order of the options.
  const std::size_t dense = some.err.find("<dense>:\n");
  const std::size_t tail = some.err.find("<tail>:\n");
  EXPECT_NE(dense, std::string::npos);
  EXPECT_NE(tail, std::string::npos);
  EXPECT_LT(dense, tail);
  EXPECT_EQ(some.err.find("<fatal>:"), std::string::npos);

  const Outcome missing = run("--function nothing -", "cat '" + kFixture + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "structure: no routine named 'nothing' in '<stdin>'\n");
}

TEST_F(ElfInput, ListWritesTheNamesOfEveryInputFormat) {
  const struct {
    std::string arguments;
    const char *names;
  } cases[] = {
      {"'" STRUCTURE_TEST_DIR "/../examples/if-then-else.lst'", "_f\n"},
      {"'" STRUCTURE_TEST_DIR "/objdump/cpp-mangled-intel.objdump'",
       "_Z4pickRKSt6vectorIiSaIiEEj\n_ZNK2ns3BoxIlE3getEi\n"},
      {"--demangle '" STRUCTURE_TEST_DIR "/objdump/cpp-mangled-intel.objdump'",
       "pick(std::vector<int, std::allocator<int> > const&, unsigned int)\n"
       "ns::Box<long>::get(int) const\n"},
      // A cold part is its function's: none is named.
      {"'" + kFixture + "'",
       "dense\nrepeated\nwidened\ncopied\nbyfield\nlooped\nmasked\n"
       "indirect\ntail\nfatal\n"},
      {"'" STRUCTURE_TEST_DIR "/objdump/cold-part.objdump'", "report\nwork\n"},
      {"--function tail --function dense - <'" + kFixture + "'",
       "dense\ntail\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = run("--list " + c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.names);
  }
  const Outcome both = run("--list --json '" + kFixture + "'");
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
}

TEST_F(ElfInput, FunctionSelectsByStartAddress) {
  // In an object file each section starts at 0: 0x0 is the start of
  // `dense` (and of its cold part, which is no routine of its own).
  const Outcome object =
      run("--list --function 0x0 --function tail '" + kFixture + "'");
  // Address and name can be mixed in one selection. The address 0x0 fits two starts, and one
  // routine is listed for it.
  EXPECT_EQ(object.status, 0);
  EXPECT_EQ(object.out, "dense\ntail\n");
  // Objdump text: its routines' addresses, upper-case digits too.
  const Outcome text =
      run("--list --function 0X140 -", "objdump -d '" + kFixture + "'");
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "widened\n");
  // An address inside a routine that none starts at selects the routine.
  const Outcome inside = run("--list --function 0x141 '" + kFixture + "'");
  EXPECT_EQ(inside.status, 0);
  EXPECT_EQ(inside.out, "widened\n");
  // An address no routine holds; digits that make no address are a name.
  const struct {
    // The last value is 1 when read as a number but has more digits than a 64-bit address, so it
    // is taken as a name. The message shows which way a value was read: only for an address does
    // it speak of starting at or holding.
    const char *value;
    const char *error;
  } missing[] = {
      {"0x7fffffff", "structure: no routine named, starting at or holding "
                     "'0x7fffffff' in "},
      {"0x", "structure: no routine named '0x' in "},
      {"0x1g", "structure: no routine named '0x1g' in "},
      {"0x00000000000000001", "structure: no routine named "
                              "'0x00000000000000001' in "},
  };
  for (const auto &m : missing) {
    const Outcome outcome =
        run(std::string("--function ") + m.value + " '" + kFixture + "'");
    EXPECT_EQ(outcome.status, 1) << m.value;
    EXPECT_EQ(outcome.err, m.error + ("'" + kFixture + "'\n")) << m.value;
  }
}

TEST_F(ElfInput, StrippedProgramsKeepTheirRoutines) {
  if (!have("gcc") || !have("strip") || !have("nm"))
    GTEST_SKIP() << "gcc, strip or nm is not installed";
  // Builds the program, strips a copy and takes the address of classify from the one that still
  // has symbols. The sed command drops the leading zeros nm prints, since the sub_ name compared
  // below goes without them.
  ASSERT_EQ(shell("cd '" + work + "' && gcc -O2 -fno-pie -no-pie -o prog '" +
                  STRUCTURE_TEST_DIR
                  "/elf/discovery.c' && strip -o stripped "
                  "prog && nm prog | sed -n 's/^0*\\([0-9a-f]*\\) T classify$/"
                  "\\1/p' >address"),
            0);
  std::string address = read_file(work + "/address");
  // An empty result means nm had no classify line, and pop_back on an empty string is undefined.
  ASSERT_FALSE(address.empty());
  address.pop_back();

  // The discovered routine is the function, named after its start, and
  // reads as the function does from the symbol table.
  const Outcome listed = run("--list stripped");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("sub_" + address + "\n"), std::string::npos);
  const Outcome found = run("--function 0x" + address + " stripped");
  const Outcome named = run("--function classify prog");
  EXPECT_EQ(found.status, 0);
  ASSERT_EQ(named.status, 0);
  const std::string heading = "<sub_" + address + ">:\n";
  ASSERT_EQ(found.err.compare(0, heading.size(), heading), 0) << found.err;
  // The headings differ by name, so they are cut off and the rest of the two reports must agree to
  // the byte.
  EXPECT_EQ(found.err.substr(heading.size()),
            named.err.substr(std::string("<classify>:\n").size()));

  // A stripped file without code says so.
  ASSERT_EQ(shell("cd '" + work +
                  "' && echo 'int x = 1;' >data.c && gcc -c "
                  "data.c && strip -o bare.o data.o"),
            0);
  // The file holds just a variable. After stripping, the message adds that no code was found
  // without symbols; the unstripped data.o gets the short form.
  const Outcome bare = run("bare.o");
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "structure: no routines in 'bare.o' (it is stripped, "
                      "and no code was found without symbols)\n");
  EXPECT_EQ(run("data.o").err, "structure: no routines in 'data.o'\n");
}

TEST_F(ElfInput, DemangledNamesMatchObjdumpDemangling) {
  if (!have("g++") || !have("objdump") || !have("python3"))
    GTEST_SKIP() << "g++, objdump or python3 is not installed";
  write("shapes.cpp", R"(#include <stdexcept>
#include <string>
namespace shapes {
template <typename T> T clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}
int scaled(int v) { return clamp(v * 3, 0, 1000); }
std::string describe(int kind) {
  switch (kind) {
  case 0: return "zero";
  case 1: return "one";
  case 2: return "two";
  case 3: return "three";
  default: throw std::out_of_range("kind");
  }
}
}
)");
  ASSERT_EQ(shell("cd '" + work + "' && g++ -O2 -c shapes.cpp -o shapes.o"), 0);
  const Outcome listed = run("--demangle --list shapes.o");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("shapes::scaled(int)\n"), std::string::npos);
  const Outcome one = run("--demangle --function 'shapes::scaled(int)' "
                          "shapes.o");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err.find("<shapes::scaled(int)>:\n"), 0u);
  EXPECT_EQ(shell("cd '" + work +
                  "' && python3 '" STRUCTURE_TEST_DIR
                  "/elf/compare_with_objdump.py' --demangle '" STRUCTURE_BINARY
                  "' shapes.o"),
            0);
}

TEST_F(ElfInput, SystemArchiveSwitchesBecomeCaseRegions) {
  const std::string archive = "/usr/lib/x86_64-linux-gnu/libsqlite3.a";
  if (!std::ifstream(archive))
    GTEST_SKIP() << archive << " is not installed";
  const Outcome outcome = run("--function sqlite3GetToken '" + archive + "'");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find("\tCase       \t"), std::string::npos);
  const Outcome whole = run("'" + archive + "'");
  EXPECT_EQ(whole.status, 0);
  std::size_t cases = 0;
  // Counts the lines of the report that begin with a Case region; the search moves on one
  // character so that it does not find the same line again.
  for (std::size_t at = whole.err.find("\n\tCase "); at != std::string::npos;
       at = whole.err.find("\n\tCase ", at + 1))
    ++cases;
  // A lower bound, so a build of the library with more such regions passes as well.
  EXPECT_GE(cases, 40u);
}

// The input for the compiled-program test. Its switch has eight neighbouring values whose arms
// call functions, so it cannot be reduced to a table of results, and exit and abort are calls that
// do not return.
const char kProgram[] = R"(#include <stdio.h>
#include <stdlib.h>

static int weight(int c) {
  switch (c) {
  case 'a': return puts("a");
  case 'b': return puts("bb") * 3;
  case 'c': return putchar('c') + 3;
  case 'd': return puts("dd") - 2;
  case 'e': return putchar('e') ^ 1;
  case 'f': return puts("ffff") | 4;
  case 'g': return putchar('g') * 2;
  case 'h': return puts("h") + 4;
  default: return 0;
  }
}

int checked(int x) {
  if (x < 0) {
    fputs("negative\n", stderr);
    exit(2);
  }
  return x;
}

int main(int argc, char **argv) {
  int sum = 0;
  for (int i = 1; i < argc; ++i)
    for (const char *p = argv[i]; *p; ++p)
      sum += weight(*p);
  if (sum > 1000)
    abort();
  printf("%d\n", checked(sum));
  return 0;
}
)";

TEST_F(ElfInput, CompiledProgramsMatchObjdumpText) {
  if (!have("gcc") || !have("objdump") || !have("python3"))
    GTEST_SKIP() << "gcc, objdump or python3 is not installed";
  write("prog.c", kProgram);
  const std::string fixture = STRUCTURE_TEST_DIR "/elf/switches.c";
  const struct {
    const char *output;
    std::string command;
  } builds[] = {
      {"O0", "gcc -O0 prog.c -o O0"},
      {"O2-pie", "gcc -O2 -fPIE -pie prog.c -o O2-pie"},
      {"O2-no-pie", "gcc -O2 -fno-pie -no-pie prog.c -o O2-no-pie"},
      {"O2.o", "gcc -O2 -c prog.c -o O2.o"},
      {"switches.o", "gcc -O2 -fPIC -c '" + fixture + "' -o switches.o"},
      {"switches-32.o", "gcc -m32 -O2 -c '" + fixture + "' -o switches-32.o"},
  };
  // Collects the outputs that were built, each with a space in front, to go straight onto the
  // script's command line.
  std::string files;
  for (const auto &build : builds) {
    // Compiler messages are hidden, so a failed build shows up here. Only the 32-bit one may fail;
    // another fails the expectation, but the loop goes on and the remaining files are still
    // compared.
    if (shell("cd '" + work + "' && " + build.command + " 2>/dev/null") != 0) {
      // A compiler without 32-bit support is no failure of the tool.
      EXPECT_EQ(std::string(build.output), "switches-32.o");
      continue;
    }
    files += std::string(" ") + build.output;
  }
  const int status =
      shell("cd '" + work +
            "' && python3 '" STRUCTURE_TEST_DIR
            "/elf/compare_with_objdump.py' '" STRUCTURE_BINARY "'" +
            files);
  EXPECT_EQ(status, 0);
}

} // namespace

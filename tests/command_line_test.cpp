// Tests of the `structure` command line that golden cases cannot express:
// no argument, a path that names no file, a directory, a pipe, and extra
// arguments, usage errors, help and version, `--` and `-`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// The status stays -1 when the shell could not be started or did not exit normally, a value that
// no real exit status has, so comparisons with 0, 1 or 2 then fail.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

/// Runs `structure ARGUMENTS` through the shell in the test directory, with
/// standard input from `input` (a shell command) when given.
Outcome run_structure(const std::string &arguments,
                      const std::string &input = "") {
  // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal. A fresh directory for each run keeps the outputs of different runs
  // apart.
  char directory[] = "/tmp/structure-command-line-XXXXXX";
  EXPECT_TRUE(mkdtemp(directory));
  const std::string work = directory;
  // Paths in the arguments, and in the messages that repeat them, are relative to the test
  // directory. In the shell a pipe binds tighter than `&&`, so the `input` command also runs after
  // the `cd`.
  std::string command = "cd '" STRUCTURE_TEST_DIR "' && ";
  if (!input.empty())
    command += input + " | ";
  // The arguments are left unquoted for the shell to split, and a test that wants blanks or
  // newlines in one argument quotes it itself. `structure` is last in the pipe, so the status is
  // its own and not that of the input command.
  command += "'" STRUCTURE_BINARY "' " + arguments + " >'" + work +
             "/out' 2>'" + work + "/err'";
  Outcome run;
  int result = std::system(command.c_str());
  if (result != -1 && WIFEXITED(result))
    run.status = WEXITSTATUS(result);
  run.out = read_file(work + "/out");
  run.err = read_file(work + "/err");
  // Both outputs are already in memory here, so the directory can go.
  std::system(("rm -rf '" + work + "'").c_str());
  return run;
}

TEST(CommandLine, NoArgumentIsAUsageError) {
  Outcome run = run_structure("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "structure: no FILE given (usage: structure [OPTIONS] FILE...)\n");
}

TEST(CommandLine, MissingFile) {
  Outcome run = run_structure("golden/no-such-listing.lst");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "structure: cannot open 'golden/no-such-listing.lst': "
                     "No such file or directory\n");
}

// On Linux a directory can be opened for reading and fails only when it is read, so it is a case
// apart from a missing file, though the message has the same form.
TEST(CommandLine, Directory) {
  Outcome run = run_structure("golden");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "structure: cannot open 'golden': Is a directory\n");
}

TEST(CommandLine, ListingFromAPipeReadsLikeTheFile) {
  // The listing is read once, so a pipe named by its path serves as well as
  // the file, for the reports and for --list.
  for (const char *options : {"", "--list "}) {
    SCOPED_TRACE(options);
    Outcome file =
        run_structure(std::string(options) + "../examples/if-then-else.lst");
    Outcome pipe = run_structure(std::string(options) + "/dev/stdin",
                                 "cat ../examples/if-then-else.lst");
    EXPECT_EQ(file.status, 0);
    // The piped run is held against the run on the file and not against fixed text, so a change in
    // the reports does not touch this test.
    EXPECT_EQ(pipe.status, file.status);
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.err, file.err);
  }
}

TEST(CommandLine, ExtraArgumentsChangeNothing) {
  Outcome plain = run_structure("../examples/if-then-else.lst");
  // The shell passes two extra arguments, `more` and `and more`. They are ignored because FILE is
  // a listing; the table in the next test shows that an ELF file refuses them.
  Outcome extra = run_structure("../examples/if-then-else.lst more 'and more'");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "");
  // With no output option the reports go to standard error and standard output stays empty, so an
  // empty error stream would mean that nothing was reported.
  EXPECT_NE(plain.err, "");
  EXPECT_EQ(extra.status, plain.status);
  EXPECT_EQ(extra.out, plain.out);
  EXPECT_EQ(extra.err, plain.err);

  Outcome refused = run_structure("golden/no-such-listing.lst extra");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "structure: cannot open 'golden/no-such-listing.lst': "
                         "No such file or directory\n");
}

TEST(CommandLine, UsageErrorsAreOneLineWithStatusTwo) {
  const struct {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"--bogus ../examples/if-then-else.lst",
       "structure: unknown option '--bogus' (try 'structure --help')\n"},
      {"-x", "structure: unknown option '-x' (try 'structure --help')\n"},
      {"--function", "structure: option '--function' needs a NAME\n"},
      {"--function main",
       "structure: no FILE given (usage: structure [OPTIONS] FILE...)\n"},
      {"--help=yes", "structure: option '--help' takes no value\n"},
      {"-j", "structure: option '-j' needs a N\n"},
      {"-j 0 ../examples/if-then-else.lst",
       "structure: option '--jobs' needs a whole number from 1 to 256, not "
       "'0'\n"},
      {"--jobs=257 ../examples/if-then-else.lst",
       "structure: option '--jobs' needs a whole number from 1 to 256, not "
       "'257'\n"},
      {"--jobs 2x ../examples/if-then-else.lst",
       "structure: option '--jobs' needs a whole number from 1 to 256, not "
       "'2x'\n"},
      {"-jx ../examples/if-then-else.lst",
       "structure: option '--jobs' needs a whole number from 1 to 256, not "
       "'x'\n"},
      {"--function main ../examples/if-then-else.lst",
       "structure: option '--function' needs objdump input, and "
       "'../examples/if-then-else.lst' is a listing\n"},
      // Control characters of a quoted argument stay on the line.
      {"\"$(printf '%s\\n%s' --bo gus)\" ../examples/if-then-else.lst",
       "structure: unknown option '--bo\\x0agus' (try 'structure --help')\n"},
      // After a FILE that is no listing, options are read as anywhere.
      {"elf/calls.o \"$(printf -- '--a\\nb')\"",
       "structure: unknown option '--a\\x0ab' (try 'structure --help')\n"},
      {"-qx elf/calls.o",
       "structure: unknown option '-x' (try 'structure --help')\n"},
      {"elf/calls.o -q --code --json",
       "structure: options '--code' and '--json' both write to standard "
       "output; give one of them\n"},
      {"--json elf/calls.o elf/tables.o",
       "structure: option '--json' writes one document for one FILE; give "
       "one FILE\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = run_structure(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  for (const char *arguments : {"--help", "-h", "-h --bogus", "--help FILE"}) {
    SCOPED_TRACE(arguments);
    Outcome run = run_structure(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: structure [OPTIONS] FILE...\n", 0), 0u);
    EXPECT_NE(run.out.find("--function NAME"), std::string::npos);
  }
  Outcome version = run_structure("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "structure " STRUCTURE_VERSION "\n");
}

TEST(CommandLine, OutputThatCannotBeWrittenIsAnError) {
  // Every write to `/dev/full` fails as if the disk were full. Systems without the device skip the
  // test.
  if (!std::ifstream("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  char directory[] = "/tmp/structure-command-line-XXXXXX";
  ASSERT_TRUE(mkdtemp(directory));
  const std::string err = std::string(directory) + "/err";
  for (const char *arguments :
       {"--help", "--version", "--json golden/cut-off-cycle.lst",
        "--code -q golden/cut-off-cycle.lst",
        "--dot golden/cut-off-cycle.lst"}) {
    SCOPED_TRACE(arguments);
    const std::string line = arguments;
    // `run_structure` sends standard output to a file, so this test builds its own command to send
    // it to the device. Each round overwrites the same error file.
    const std::string command = "cd '" STRUCTURE_TEST_DIR
                                "' && '" STRUCTURE_BINARY "' " +
                                line + " >/dev/full 2>'" + err + "'";
    const int result = std::system(command.c_str());
    // The exit status has a meaning only after a normal exit, so this check must stop the test
    // before the next line reads it.
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 1);
    const std::string text = read_file(err);
    // The message is searched for within the text, so other lines on standard error do not fail
    // the test.
    EXPECT_NE(text.find("structure: cannot write the output to standard "
                        "output\n"),
              std::string::npos)
        << text;
  }
  std::system(("rm -rf '" + std::string(directory) + "'").c_str());
}

// Options stand anywhere among the FILEs unless `--` ends them, and short
// options bundle, as binutils take them; after a listing nothing is read.
TEST(CommandLine, OptionsAnywhereAndBundled) {
  const Outcome plain = run_structure("-q --code -j 4 elf/calls.o");
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out, "");
  for (const char *arguments :
       {"elf/calls.o -q --code -j 4", "-qj4 --code elf/calls.o",
        "--code elf/calls.o -qj 4", "-q elf/calls.o --jobs=4 --code"}) {
    SCOPED_TRACE(arguments);
    const Outcome run = run_structure(arguments);
    EXPECT_EQ(run.status, plain.status);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, plain.err);
  }
  // Each FILE is read in turn; one that cannot be opened ends in its error
  // line, after the reports of those before it.
  const Outcome second = run_structure("-q --code elf/calls.o missing.o");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out.rfind("\nelf/calls.o:     file format elf64-x86-64\n\n"
                             "<",
                             0),
            0u);
  EXPECT_EQ(second.err,
            "structure: cannot open 'missing.o': No such file or directory\n");
  const Outcome ended = run_structure("-q elf/calls.o -- --code");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err,
            "structure: cannot open '--code': No such file or directory\n");
  const Outcome listing =
      run_structure("../examples/if-then-else.lst --code --bogus elf/calls.o");
  const Outcome alone = run_structure("../examples/if-then-else.lst");
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "");
  EXPECT_EQ(listing.err, alone.err);
}

/// The lines of `text` that head a file or an archive member.
std::string heading_lines(const std::string &text) {
  std::istringstream lines(text);
  std::string line, headings;
  while (std::getline(lines, line)) {
    // DOT carries them as comments.
    if (line.rfind("// ", 0) == 0)
      line.erase(0, 3);
    if (line.rfind("In archive ", 0) == 0 ||
        line.find(":     file format ") != std::string::npos)
      headings += line + "\n";
  }
  return headings;
}

// Every archive member is headed in file order, whether or not a routine of
// it is shown (one without code, or none selected), the same on standard
// error, before DOT and with several jobs.
TEST(CommandLine, EveryArchiveMemberHeaded) {
  const std::string all = "code/else-if.o:     file format elf64-x86-64\n"
                          "In archive code/members.a:\n"
                          "no-code.o:     file format elf64-x86-64\n"
                          "else-if.o:     file format elf64-x86-64\n"
                          "no-code.o:     file format elf64-x86-64\n";
  for (const char *options : {"-q --code", "--code -j 4", "--dot -j 3"}) {
    SCOPED_TRACE(options);
    const Outcome run =
        run_structure(std::string(options) + " code/else-if.o code/members.a");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(heading_lines(run.out), all);
  }
  const Outcome reports = run_structure("code/else-if.o code/members.a");
  EXPECT_EQ(heading_lines(reports.err), all);
  const std::string selected =
      "In archive code/objects.a:\n"
      "calls.o:     file format elf64-x86-64\n"
      "nested-O1-x86-pic.o:     file format elf32-i386\n"
      "elf/calls.o:     file format elf64-x86-64\n";
  for (const char *jobs : {"-j 1", "-j 4"}) {
    SCOPED_TRACE(jobs);
    const Outcome run =
        run_structure(std::string(jobs) + " -q --code --function over_lock "
                                          "code/objects.a elf/calls.o");
    EXPECT_EQ(heading_lines(run.out), selected);
  }
}

// `--function` takes a routine's name as shown or as the file writes it
// (with -C both differ), its start address, or an address inside it.
TEST(CommandLine, FunctionByEitherNameOrAnAddressInside) {
  const Outcome plain = run_structure("-C -q --code code/demangle.o");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.rfind("<shapes::total(int)>:\n", 0), 0u);
  EXPECT_NE(plain.out.find("calls shapes::area(int, int)"), std::string::npos);
  for (const char *value :
       {"_ZN6shapes5totalEi", "'shapes::total(int)'", "0x0", "0x5", "0X5a"}) {
    SCOPED_TRACE(value);
    const Outcome run = run_structure(std::string("-C -q --code --function ") +
                                      value + " code/demangle.o");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plain.out);
  }
  const Outcome beyond =
      run_structure("-q --code --function 0x1000 code/demangle.o");
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err, "structure: no routine named, starting at or holding "
                        "'0x1000' in 'code/demangle.o'\n");
}

// `--dot=DIR` writes each routine's graph to a file of its own, named after
// the routine and its address (and its archive member), the same with
// several jobs; `--dot=PATTERN` puts the name where `%` stands.
TEST(CommandLine, DotFilesOnePerRoutine) {
  char directory[] = "/tmp/structure-dot-files-XXXXXX";
  ASSERT_TRUE(mkdtemp(directory));
  const std::string dir = directory;
  const Outcome one = run_structure("-q --dot=" + dir + "/one elf/calls.o");
  const Outcome many = run_structure("-qj3 elf/calls.o --dot=" + dir + "/many");
  const Outcome pattern =
      run_structure("-q '--dot=" + dir + "/%.gv' elf/calls.o");
  for (const Outcome *run : {&one, &many, &pattern}) {
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, "");
  }
  ASSERT_EQ(std::system(("cd '" + dir + "' && ls *.gv >names").c_str()), 0);
  EXPECT_EQ(read_file(dir + "/names"),
            "abort-0.gv\ncalls_local-2.gv\ncalls_relocated-c.gv\n"
            "over_lock-1b.gv\npadded-24.gv\nstop-0.gv\ntail_zeros-2d.gv\n");
  const Outcome alone = run_structure("--dot --function over_lock elf/calls.o");
  EXPECT_EQ(read_file(dir + "/one/over_lock-1b.dot"), alone.out);
  EXPECT_EQ(read_file(dir + "/many/over_lock-1b.dot"), alone.out);
  EXPECT_EQ(read_file(dir + "/over_lock-1b.gv"), alone.out);
  // Archive members name the files too.
  const Outcome archive =
      run_structure("-q --dot=" + dir + "/archive code/objects.a");
  EXPECT_EQ(archive.status, 0);
  EXPECT_NE(read_file(dir + "/archive/calls.o.over_lock-1b.dot"), "");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(CommandLine, DoubleDashEndsOptionsAndDashIsStandardInput) {
  Outcome plain = run_structure("../examples/if-then-else.lst");
  Outcome after_dashes = run_structure("-- ../examples/if-then-else.lst");
  Outcome piped = run_structure("-", "cat ../examples/if-then-else.lst");
  EXPECT_EQ(plain.status, 0);
  for (const Outcome *run : {&after_dashes, &piped}) {
    EXPECT_EQ(run->status, plain.status);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, plain.err);
  }
  // After `--` a leading dash no longer marks an option, so the name is tried as a file and gives
  // status 1, not the status 2 of an unknown option.
  Outcome dash_file = run_structure("-- -no-such-file");
  EXPECT_EQ(dash_file.status, 1);
  EXPECT_EQ(dash_file.err,
            "structure: cannot open '-no-such-file': No such file or "
            "directory\n");
  Outcome refused = run_structure("-", "printf '_f:\\n  bad\\n'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("<stdin>:2: error: ", 0), 0u);
}

TEST(CommandLine, ObjdumpTextFromAPipe) {
  // Without --function the text streams through; with it, a text that
  // cannot be read twice is held in memory for the check of the names.
  const std::string text = "cat objdump/program-intel-no-raw-bytes.objdump";
  Outcome file = run_structure("objdump/program-intel-no-raw-bytes.objdump");
  Outcome main_only = run_structure(
      "--function main objdump/program-intel-no-raw-bytes.objdump");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(main_only.status, 0);
  // The selected report has to begin with the routine asked for, which shows that nothing is
  // written for routines before it.
  EXPECT_EQ(main_only.err.rfind("<main>:\n", 0), 0u);
  // Standard input is named in both ways, by the dash and by its device path, and each must give
  // the reports of the file itself.
  for (const char *arguments : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(arguments);
    Outcome piped = run_structure(arguments, text);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, file.err);
    Outcome selected =
        run_structure(std::string("--function main ") + arguments, text);
    EXPECT_EQ(selected.status, 0);
    EXPECT_EQ(selected.out, "");
    EXPECT_EQ(selected.err, main_only.err);
  }
  // A name that no routine has is an error with status 1, not an empty success.
  Outcome missing = run_structure("--function nope -", text);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "structure: no routine named 'nope' in '<stdin>'\n");
}

// Routines analysed on several threads come out as one thread writes them:
// the same bytes on both streams and the same status, for every input format
// and output, refused and stuck routines and a reader error mid-file
// included.
TEST(CommandLine, JobsChangeNothingButTheTime) {
  // The last input belongs to the system. Where it is missing, each run ends with the same error,
  // so the comparison still holds.
  const char *inputs[] = {
      "elf/tables.o",
      "elf/switches-pic.o",
      "objdump/object-att.objdump",
      "objdump/program-intel-no-raw-bytes.objdump",
      "objdump/error-address-order.objdump",
      "objdump/readall-two-back-edges.objdump",
      "/usr/lib/x86_64-linux-gnu/libc_nonshared.a",
  };
  const char *outputs[] = {"", "--fragments", "--json", "--dot", "--code -q"};
  for (const char *input : inputs)
    for (const char *output : outputs) {
      const std::string tail = std::string(output) + " " + input;
      SCOPED_TRACE(tail);
      // The run with one job is the reference for its input and output option. The 35 pairs with
      // four runs each start the program 140 times.
      const Outcome one = run_structure("-j 1 " + tail);
      // Two empty results would compare as equal, so the reference must have written something on
      // at least one stream.
      EXPECT_FALSE(one.err.empty() && one.out.empty());
      // The three job counts also cover the three ways to give the value: as the next argument,
      // attached to `-j`, and after an equals sign.
      for (const char *jobs : {"-j 2 ", "-j3 ", "--jobs=8 "}) {
        const Outcome many = run_structure(jobs + tail);
        EXPECT_EQ(many.status, one.status) << jobs;
        EXPECT_EQ(many.out, one.out) << jobs;
        EXPECT_EQ(many.err, one.err) << jobs;
      }
    }
}

/// One objdump text line: the address, the instruction's bytes and its
/// text.
std::string objdump_line(unsigned address, const std::string &bytes,
                         const std::string &text) {
  char head[16];
  std::snprintf(head, sizeof head, "%8x:\t", address);
  std::string line = head + bytes;
  line.resize(std::string(head).size() + 21, ' ');
  return line + "\t" + text + "\n";
}

/// Objdump text of routine `name` at `start`: `depth` if-thens nested in
/// each other, each test jumping past its own then-part.
std::string nested_routine(const std::string &name, unsigned start,
                           unsigned depth) {
  char heading[64];
  std::snprintf(heading, sizeof heading, "%016x <", start);
  std::string text = heading + name + ">:\n";
  // Each level is an add (3 bytes) and a jne (6 bytes); the ends are adds.
  const unsigned body = start + 9 * depth;
  auto end_of = [&](unsigned level) {
    return body + 3 + 3 * (depth - 1 - level);
  };
  unsigned at = start;
  for (unsigned level = 0; level < depth; ++level) {
    text += objdump_line(at, "83 c0 01", "add    $0x1,%eax");
    at += 3;
    const unsigned target = end_of(level), offset = target - (at + 6);
    char bytes[32], jump[64];
    std::snprintf(bytes, sizeof bytes, "0f 85 %02x %02x %02x %02x",
                  offset & 0xff, offset >> 8 & 0xff, offset >> 16 & 0xff,
                  offset >> 24);
    std::snprintf(jump, sizeof jump, "jne    %x <%s+0x%x>", target,
                  name.c_str(), target - start);
    text += objdump_line(at, bytes, jump);
    at += 6;
  }
  for (unsigned level = 0; level <= depth; ++level, at += 3)
    text += objdump_line(at, "83 c0 02", "add    $0x2,%eax");
  return text + objdump_line(at, "c3", "ret") + "\n";
}

// Routines whose reports and code view run far past what a routine analysed
// ahead of its turn holds in memory come out whole and in order.
TEST(CommandLine, JobsKeepLongTextsWhole) {
  char directory[] = "/tmp/structure-long-texts-XXXXXX";
  ASSERT_TRUE(mkdtemp(directory));
  const std::string path = std::string(directory) + "/nested.objdump";
  {
    std::ofstream file(path);
    file << "\nnested.o:     file format elf64-x86-64\n\n\n"
            "Disassembly of section .text:\n\n"
         << nested_routine("outer", 0, 300) << nested_routine("small", 0xb00, 2)
         << nested_routine("inner", 0xc00, 200);
  }
  for (const char *output : {"", "--code", "--json"}) {
    const std::string tail = std::string(output) + " " + path;
    SCOPED_TRACE(tail);
    const Outcome one = run_structure("-j 1 " + tail);
    EXPECT_EQ(one.status, 0);
    EXPECT_GT(one.err.size(), 300000u);
    EXPECT_NE(one.err.find("<inner>:\n"), std::string::npos);
    if (*output != '\0') {
      EXPECT_GT(one.out.size(), 100000u);
    }
    for (const char *jobs : {"-j 2 ", "-j 3 "}) {
      const Outcome many = run_structure(jobs + tail);
      EXPECT_EQ(many.status, one.status) << jobs;
      EXPECT_TRUE(many.out == one.out) << jobs;
      EXPECT_TRUE(many.err == one.err) << jobs;
    }
  }
  std::system(("rm -rf '" + std::string(directory) + "'").c_str());
}

} // namespace

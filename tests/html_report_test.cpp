// The HTML page's data: texts of the input reach it only as JSON strings
// that no `<` can end early.
#include "HtmlReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>

using namespace structure;

namespace {

// Besides the tags, the name ends in the control characters 1 and 31. JSON allows these in a
// string only when escaped, so the parser would refuse a page that wrote them raw.
const std::string kHostileName =
    "f</script><img src=x onerror=alert(1)>\x01\x1f";

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(HtmlReport, RoutineTextHoldsNamesAsJsonWithoutTagOpeners) {
  RoutineOutcome outcome;
  outcome.has_name = true;
  outcome.name = kHostileName;
  outcome.address_text = "0000000000000010";
  outcome.status = OutcomeStatus::Refused;
  // With the name's two, the error text brings in three `<`. None may appear in the written text,
  // yet parsing must give the same string back, so they have to be escaped rather than dropped.
  outcome.error = "structure: <" + kHostileName + ">: refused";
  std::ostringstream written;
  HtmlReport::write_routine_text(written, outcome);
  const std::string text = written.str();
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  const nlohmann::json routine = nlohmann::json::parse(text);
  EXPECT_EQ(routine["name"], kHostileName);
  EXPECT_EQ(routine["error"], outcome.error);
  EXPECT_EQ(routine["status"], "refused");
  EXPECT_TRUE(routine["code"].is_null());
  // The outcome was given neither code nor counts, so the code is null and all seven counts are
  // zero.
  EXPECT_EQ(routine["counts"], nlohmann::json::array({0, 0, 0, 0, 0, 0, 0}));
}

TEST(HtmlReport, FileNameAndErrorCannotEndTheDataElement) {
  std::ostringstream page;
  {
    // The report's scope ends before the page is read, so anything its destructor might write is
    // included.
    HtmlReport report(page, kHostileName, "1.0.0");
    report.set_format("objdump text");
    report.finish("structure: cannot open '" + kHostileName + "'");
  }
  const std::string text = page.str();
  // The three elements are the page's own. A closing tag let through from the file name or from
  // the error would raise the second count above 3.
  EXPECT_EQ(occurrences(text, "<script"), 3u);
  EXPECT_EQ(occurrences(text, "</script>"), 3u);
  EXPECT_EQ(occurrences(text, "<img"), 0u);
  const std::string open = "<script type=\"application/json\" id=\"run\">";
  const std::size_t from = text.find(open) + open.size();
  // The data is cut at the first closing tag, as a browser would do. A raw one inside a string
  // would leave broken JSON, and the parse would throw.
  const nlohmann::json run = nlohmann::json::parse(
      text.substr(from, text.find("</script>", from) - from));
  EXPECT_EQ(run["file"], kHostileName);
  EXPECT_EQ(run["format"], "objdump text");
  EXPECT_EQ(run["version"], "1.0.0");
}

struct ToolRun {
  // Stays -1 when the pipe cannot be opened or the command does not exit normally, for example
  // when a signal ends it.
  int status = -1;
  std::string out;
};

/// Runs the tool in tests/ with `arguments`; standard error goes with
/// standard output when `with_errors`, else it is dropped.
ToolRun run_tool(const std::string &arguments, bool with_errors = false) {
  // The two macros are string literals joined to their neighbours, with quotes for paths that hold
  // spaces. `arguments` is left unquoted so that the shell splits it; its file names are relative
  // to the tests directory.
  const std::string command =
      "cd '" STRUCTURE_TEST_DIR "' && '" STRUCTURE_BINARY "' " + arguments +
      (with_errors ? " 2>&1" : " 2>/dev/null");
  ToolRun run;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[1 << 16];
  // Reads to the end before closing, so a page larger than the pipe's capacity does not block the
  // tool. Appending by length keeps zero bytes.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, got);
  // The result is a wait status, not the exit code, and has to be unpacked with the macros.
  const int result = pclose(pipe);
  if (result != -1 && WIFEXITED(result))
    run.status = WEXITSTATUS(result);
  return run;
}

/// The routines array of a page.
nlohmann::json page_routines(const std::string &page) {
  const std::string open = "<script type=\"application/json\" id=\"routines\">";
  const std::size_t from = page.find(open);
  // A null value has size 0, so a page without the element fails the callers' size checks instead
  // of throwing in the parser.
  if (from == std::string::npos)
    return nullptr;
  const std::size_t start = from + open.size();
  return nlohmann::json::parse(
      page.substr(start, page.find("</script>", start) - start));
}

TEST(HtmlReport, OneOutputOnStandardOutput) {
  // Four options in two orders make eight runs. The message names '--html' first in both orders,
  // and comparing the whole output also shows that no part of a page was written.
  for (const char *other : {"--dot", "--json", "--code", "--list"})
    for (const bool html_first : {true, false}) {
      const std::string options = html_first ? std::string("--html ") + other
                                             : std::string(other) + " --html";
      const ToolRun run = run_tool(options + " golden/if-then.lst", true);
      EXPECT_EQ(run.status, 2) << options;
      EXPECT_EQ(run.out, std::string("structure: options '--html' and '") +
                             other +
                             "' both write to standard output; give one of "
                             "them\n")
          << options;
    }
}

TEST(HtmlReport, TakesTheOptionsOfTheOtherOutputs) {
  const ToolRun all = run_tool("--html -q html/small.objdump");
  ASSERT_EQ(all.status, 0);
  const nlohmann::json routines = page_routines(all.out);
  ASSERT_EQ(routines.size(), 3u);
  EXPECT_EQ(routines[0]["name"], "scan");
  EXPECT_EQ(routines[1]["name"], "step");
  // scan: 8 instructions, 5 blocks, its loop and its goto; it calls step.
  EXPECT_EQ(routines[0]["counts"],
            nlohmann::json::array({8, 5, 1, 0, 1, 0, 1}));
  EXPECT_EQ(routines[0]["unstructured"], nlohmann::json::parse("[[2,5]]"));

  // Four jobs must give the same page byte for byte, so the order of the routines may not depend
  // on which job ends first.
  EXPECT_EQ(run_tool("--html -q -j4 html/small.objdump").out, all.out);

  const ToolRun one = run_tool("--html -q --function step html/small.objdump");
  EXPECT_EQ(one.status, 0);
  const nlohmann::json step = page_routines(one.out);
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0]["name"], "step");

  const ToolRun demangled =
      run_tool("--html -q --demangle objdump/cpp-mangled-intel.objdump");
  EXPECT_EQ(demangled.status, 0);
  const nlohmann::json names = page_routines(demangled.out);
  ASSERT_FALSE(names.empty());
  // "_Z" begins a mangled name in the Itanium C++ ABI, so finding none means that the name was
  // demangled.
  EXPECT_EQ(names[0]["name"].get<std::string>().find("_Z"), std::string::npos)
      << names[0]["name"];
}

} // namespace

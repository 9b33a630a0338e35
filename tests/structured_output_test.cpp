// Tests of the DOT and JSON writers against the text reports: on generated
// listings of every shape, the JSON region tree and outline say what the
// region tree and outline reports say, and the DOT clusters nest as the
// JSON regions do; flow order, grey blocks, unstructured edges, refused and
// stuck routines, texts that need escaping, a region tree 100,000 deep, and
// the command line's side (standard output, the run's own errors).
#include "AnalysisTestSupport.h"
#include "DotReport.h"
#include "GraphvizSupport.h"
#include "JsonReport.h"
#include "ListingReader.h"
#include "StructuralAnalysis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace structure;

namespace {

using analysis_test::generated_listing;
using nlohmann::json;

/// One listing read and analysed, with its reports and both structured
/// outputs.
struct Analysed {
  // The analysis is built on a raw pointer to this graph. Members are destroyed in reverse order
  // of declaration, so declaring the graph first keeps it alive until the analysis is gone.
  std::unique_ptr<ir::ControlFlowGraph> graph;
  BlockSpanTable spans;
  std::unique_ptr<analysis::StructuralAnalysis> analysis;
  bool completed = false;
  std::string reports;

  // The outcome borrows the graph, the spans and the analysis, so it must not be used after this
  // object is gone. Its error text is left unset, and tests that need one fill it in on their
  // copy.
  RoutineOutcome outcome() const {
    RoutineOutcome result;
    result.status = completed ? OutcomeStatus::Reported : OutcomeStatus::Stuck;
    result.graph = graph.get();
    result.spans = &spans;
    result.analysis = analysis.get();
    return result;
  }
  std::string dot() const {
    std::ostringstream out;
    write_dot_report(out, outcome());
    return out.str();
  }
  // Writes a whole document with one routine. `finish` has to come before the text is parsed,
  // because it ends the document; an empty error text becomes null in the JSON.
  std::string json_text() const {
    std::ostringstream out;
    JsonReport report(out, "test.lst");
    report.add_routine(outcome());
    report.finish("");
    return out.str();
  }
  // Writes and parses the document anew on each call and returns a copy. Tests store the result in
  // a variable first and take references into that.
  json routine() const { return json::parse(json_text())["routines"][0]; }
};

// A listing that cannot be read is recorded as a failure and gives an object whose graph and
// analysis are null and whose `completed` is false. The comparison helper and the deep test look
// at `completed` before they touch anything else.
std::unique_ptr<Analysed> analyse(const std::string &listing) {
  auto result = std::make_unique<Analysed>();
  std::istringstream stream(listing);
  ListingError error;
  result->graph = read_listing(stream, &error, &result->spans);
  EXPECT_TRUE(result->graph) << error.what;
  if (!result->graph)
    return result;
  std::ostringstream reports;
  result->analysis =
      std::make_unique<analysis::StructuralAnalysis>(result->graph.get());
  result->analysis->report_stream = &reports;
  result->completed = result->analysis->run();
  result->reports = reports.str();
  return result;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a missing file shows up as a failed comparison in the caller.
std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string golden(const std::string &name) {
  return read_file(std::string(STRUCTURE_TEST_DIR "/golden/") + name + ".lst");
}

/// Label of every block and name of every region, by id.
std::map<uint64_t, std::string> names_by_id(const json &routine) {
  // Blocks and regions share one range of ids, so a single map can name the children of a region,
  // where both kinds are mixed.
  std::map<uint64_t, std::string> names;
  for (const json &block : routine["blocks"])
    names[block["id"]] = block["label"];
  for (const json &region : routine["regions"])
    names[region["id"]] = region["name"];
  return names;
}

/// The region tree report rebuilt from the JSON regions.
std::string region_tree_of(const json &routine) {
  const auto names = names_by_id(routine);
  std::string text;
  // No recursion is needed: the JSON lists the regions in the order in which the report visits
  // them, each before the regions inside it.
  for (const json &region : routine["regions"]) {
    std::string kind = region["kind"];
    // Pads the kind to the report's column of eleven characters. "NaturalLoop" fills it exactly,
    // so nothing is cut, and "Case" gets seven spaces.
    kind.resize(11, ' ');
    const std::string name = region["name"];
    text += "\t" + kind + "\t" + name + "\t";
    for (const json &child : region["children"])
      if (names.at(child) != name)
        text += names.at(child) + "\t";
    text += "\n";
  }
  return text;
}

/// The outline report rebuilt from the JSON outline, with an explicit stack.
std::string outline_of(const json &routine) {
  struct Item {
    const json *node; // null: a skeleton line
    std::string text;
    int depth;
  };
  std::string text;
  std::vector<Item> stack{{&routine["outline"], "", 0}};
  while (!stack.empty()) {
    // Copied, not referenced: the pop destroys the element, and the insert at the end of the loop
    // may move the whole stack.
    const Item item = stack.back();
    stack.pop_back();
    if (item.node == nullptr) {
      text += std::string(3 * item.depth, ' ') + item.text + "\n";
      continue;
    }
    const json &node = *item.node;
    const std::string structure = node["structure"];
    const int d = item.depth;
    if (structure == "block") {
      text += std::string(3 * d, ' ') + node["label"].get<std::string>() + "\n";
      continue;
    }
    // The parts of this node are gathered in reading order and put on the stack together further
    // down.
    std::vector<Item> items;
    auto members = [&](const char *key, int at) {
      for (const json &member : node[key])
        items.push_back({&member, "", at});
    };
    auto line = [&](const char *skeleton) {
      items.push_back({nullptr, skeleton, d});
    };
    // A sequence adds no line and no depth of its own, so its members are written at the depth of
    // the sequence itself.
    if (structure == "sequence") {
      members("body", d);
    } else if (structure == "while" || structure == "do-while") {
      line(structure == "while" ? "while () {" : "do {");
      members("body", d + 1);
      line(structure == "while" ? "}" : "} while()");
    } else if (structure == "case") {
      // The head is written before "switch() {" and at the same depth; each arm goes one level
      // deeper, between its own "case ? :" and "break;".
      items.push_back({&node["head"], "", d});
      line("switch() {");
      for (const json &member : node["cases"]) {
        line("case ? :");
        items.push_back({&member, "", d + 1});
        line("break;");
      }
      line("}");
    } else {
      // What remains is if-then and if-then-else. They share the head and the then arm, and differ
      // in the lines that close that arm and open the other.
      items.push_back({&node["head"], "", d});
      line("if() {");
      members("then", d + 1);
      if (structure == "if-then-else") {
        line("}");
        line("else {");
        members("else", d + 1);
      }
      line("}");
    }
    // Inserted in reverse, so that the first item ends up on top. A while loop gathers "while ()
    // {", its body and "}", and the opening line is popped first. A nested member is expanded
    // completely before the item after it is reached.
    stack.insert(stack.end(), items.rbegin(), items.rend());
  }
  return text;
}

/// The clusters of a DOT graph in order of appearance, each with its
/// enclosing cluster's id (-1 at the top) and its label, and the innermost
/// cluster of every node.
struct DotNesting {
  std::vector<std::pair<long, long>> clusters; // (id, parent id)
  std::map<long, std::string> labels;
  std::map<long, long> node_cluster;
};

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The length is tested first because the subtraction is unsigned: a text shorter than the suffix
// would give a huge start position.
bool ends_with(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// "bN [...": a node statement (an edge statement has " -> " after bN).
bool is_node_line(const std::string &line) {
  if (line.size() < 2 || line[0] != 'b' || !std::isdigit(line[1]))
    return false;
  // For "b12 [label" the digits end at index 3, where " [" must follow; "b2 -> b5" has " -" there
  // and is refused. A line of nothing but digits after the b finds no end and is refused before
  // the comparison, which would throw for such a position.
  const std::size_t digits_end = line.find_first_not_of("0123456789", 1);
  return digits_end != std::string::npos &&
         line.compare(digits_end, 2, " [") == 0;
}

// Reads the graph line by line, so it depends on the writer putting each statement, opening brace
// and closing brace on a line of its own. The open clusters form a stack whose top encloses
// whatever comes next.
DotNesting nesting_of(const std::string &dot) {
  DotNesting nesting;
  std::vector<long> open_clusters;
  std::istringstream lines(dot);
  std::string line;
  while (std::getline(lines, line)) {
    // Indentation is dropped, so the checks below start at column 0. On a line of spaces nothing
    // is found and the whole line is erased.
    line.erase(0, line.find_first_not_of(' '));
    if (starts_with(line, "subgraph cluster_r") && ends_with(line, " {")) {
      // "subgraph cluster_r" is 18 characters long; the number starts right after it, and the
      // conversion stops at the space before the brace.
      const long id = std::stol(line.substr(18));
      // The parent is read before the new id is pushed, while the enclosing cluster is still on
      // top.
      nesting.clusters.push_back(
          {id, open_clusters.empty() ? -1 : open_clusters.back()});
      open_clusters.push_back(id);
    } else if (starts_with(line, "label=\"") && ends_with(line, "\";") &&
               !open_clusters.empty() &&
               !nesting.labels.count(open_clusters.back())) {
      // Cuts 7 characters for label=" in front and 2 for "; behind, 9 in all: a line of 17
      // characters leaves the 8 of "Block B4". Later label lines in the same cluster do not
      // replace the first.
      nesting.labels[open_clusters.back()] = line.substr(7, line.size() - 9);
    } else if (is_node_line(line)) {
      nesting.node_cluster[std::stol(line.substr(1))] =
          open_clusters.empty() ? -1 : open_clusters.back();
    } else if (line == "}" && !open_clusters.empty()) {
      // The brace that ends the graph itself arrives when no cluster is open and is passed over.
      open_clusters.pop_back();
    }
  }
  return nesting;
}

/// The region tree and outline parts of the text reports.
std::pair<std::string, std::string>
tree_and_outline(const std::string &reports) {
  std::string tree, outline;
  std::istringstream lines(reports);
  std::string line;
  // The reports mark their own parts: tree lines start with a tab, outline lines do not, and the
  // blank line in front of the unstructured branches ends the reading.
  while (std::getline(lines, line) && !line.empty())
    (line[0] == '\t' ? tree : outline) += line + "\n";
  return {tree, outline};
}

void expect_structured_output_matches_reports(const Analysed &run,
                                              const std::string &what) {
  // Several tests share this helper, so a failure inside it would not say which listing it came
  // from; the trace adds that.
  SCOPED_TRACE(what);
  ASSERT_TRUE(run.completed);
  const json routine = run.routine();
  const auto [tree, outline] = tree_and_outline(run.reports);
  EXPECT_EQ(region_tree_of(routine), tree);
  EXPECT_EQ(outline_of(routine), outline);

  // Blocks on an outline line are exactly the ones marked so.
  std::map<std::string, bool> outlined;
  std::istringstream lines(outline);
  std::string line;
  // Skeleton lines such as "}" go into the map as well. They do no harm, since the map is asked
  // for block labels.
  while (std::getline(lines, line))
    outlined[line.substr(line.find_first_not_of(' '))] = true;
  for (const json &block : routine["blocks"])
    EXPECT_EQ(block["in_outline"].get<bool>(),
              outlined.count(block["label"]) > 0)
        << block["label"];

  // The clusters nest as the regions do, in the same order and with the
  // kind and name as label; every block in a region sits in its cluster.
  const DotNesting nesting = nesting_of(run.dot());
  // Has to be fatal, because the loop below uses the position of each region as an index into the
  // clusters.
  ASSERT_EQ(nesting.clusters.size(), routine["regions"].size());
  std::size_t i = 0;
  std::map<long, long> parent_of_leaf;
  for (const json &region : routine["regions"]) {
    const long id = region["id"];
    // A region without a parent is null in the JSON and -1 in the nesting; they are brought to the
    // same value here.
    const long parent =
        region["parent"].is_null() ? -1L : long(region["parent"]);
    EXPECT_EQ(nesting.clusters[i].first, id);
    EXPECT_EQ(nesting.clusters[i].second, parent);
    EXPECT_EQ(nesting.labels.at(id), region["kind"].get<std::string>() + " " +
                                         region["name"].get<std::string>());
    for (const json &child : region["children"])
      parent_of_leaf[child] = id;
    ++i;
  }
  for (const json &block : routine["blocks"]) {
    const long id = block["id"];
    ASSERT_TRUE(nesting.node_cluster.count(id)) << id;
    // The map also holds child regions, but is asked for block ids here. A block that is no
    // region's child must stand outside every cluster.
    const long expected = parent_of_leaf.count(id) ? parent_of_leaf[id] : -1;
    EXPECT_EQ(nesting.node_cluster.at(id), expected) << block["label"];
  }

  // Flow order is a reordering of the outline's members, entry first.
  std::vector<const json *> stack{&routine["outline"]};
  while (!stack.empty()) {
    const json &node = *stack.back();
    stack.pop_back();
    if (node["structure"] == "block")
      continue;
    std::vector<uint64_t> members = node["members"], flow = node["flow"];
    ASSERT_FALSE(flow.empty());
    // Compared before the sorting below, which would lose the position of the entry.
    EXPECT_EQ(flow.front(), members.front());
    std::sort(members.begin(), members.end());
    std::sort(flow.begin(), flow.end());
    EXPECT_EQ(flow, members);
    // The head is a single node, while the keys in the next loop hold lists of nodes, so the two
    // need separate handling.
    for (const char *key : {"head"})
      if (node.contains(key))
        stack.push_back(&node[key]);
    for (const char *key : {"body", "then", "else", "cases"})
      if (node.contains(key))
        for (const json &member : node[key])
          stack.push_back(&member);
  }
}

TEST(StructuredOutput, MatchesTheReportsOnGeneratedListingsOfEveryShape) {
  // Six shapes with three seeds each make eighteen listings. The text passed along, such as "gotos
  // seed 2", tells which one to generate again after a failure.
  for (const char *shape :
       {"chain", "ifelse", "nested", "loops", "gotos", "random"})
    for (int seed = 1; seed <= 3; ++seed) {
      const auto run = analyse(generated_listing(shape, 400, seed));
      expect_structured_output_matches_reports(
          *run, std::string(shape) + " seed " + std::to_string(seed));
    }
}

TEST(StructuredOutput, MatchesTheReportsOnGoldenCases) {
  // The object returned by `analyse` is a temporary; it lives until the call it is passed to has
  // returned, long enough for the references taken inside.
  for (const char *name :
       {"if-then-else", "nested-loops", "jump-into-loop", "unreachable-code",
        "fall-back-lowest-postorder", "while-loop"})
    expect_structured_output_matches_reports(*analyse(golden(name)), name);
}

// Text order names the Block's members in creation order; flow order puts
// the loop, entered from B2, before the B5 region that follows it.
TEST(StructuredOutput, FlowOrderFollowsControl) {
  const auto run = analyse(golden("jump-into-loop"));
  const json routine = run->routine();
  const auto names = names_by_id(routine);
  // Member ids may stand for regions, which go by their entry's label: "B3" is the loop and "B5"
  // the region that ends the routine.
  auto labels = [&names](const json &ids) {
    std::string text;
    for (const json &id : ids)
      text += names.at(id) + " ";
    return text;
  };
  const json &root = routine["outline"];
  EXPECT_EQ(labels(root["members"]), "entry B1 B2 B5 B3 ");
  EXPECT_EQ(labels(root["flow"]), "entry B1 B2 B3 B5 ");
  const json ite = analyse(golden("if-then-else"))->routine();
  // The branch is the first member of the root's sequence. Its first member, "entry", is the
  // region that joins entry and B1, which is why B1 is missing from the flow below.
  const json &branch = ite["outline"]["body"][0];
  ASSERT_EQ(branch["structure"], "if-then-else");
  const auto ite_names = names_by_id(ite);
  std::string flow;
  for (const json &id : branch["flow"])
    flow += ite_names.at(id) + " ";
  EXPECT_EQ(flow, "entry B2 B3 ");
}

TEST(StructuredOutput, GreyBlocksAndUnstructuredEdges) {
  const auto unreachable = analyse(golden("unreachable-code"));
  // Copies the list, because the routine it comes from is a temporary that ends with this
  // statement.
  const json blocks = unreachable->routine()["blocks"];
  for (const json &block : blocks)
    EXPECT_EQ(block["in_outline"].get<bool>(), block["label"] != "B2")
        << block["label"];
  EXPECT_NE(unreachable->dot().find(
                "b3 [label=\"B2\\n00401005 - 0040100A\", style=filled, "
                "fillcolor=gray90"),
            std::string::npos)
      << unreachable->dot();

  const auto loop = analyse(golden("jump-into-loop"));
  const json routine = loop->routine();
  // Blocks are named by id: 2 is B1 and 5 is B4, so this is the jump into the second block of the
  // loop that the text report lists as B1 and B4.
  EXPECT_EQ(routine["unstructured_branches"],
            json::parse(R"([{"from":2,"to":5}])"));
  // The same edge has to be marked in the edge list too, and no other one, so the marks are
  // counted as well as compared.
  int marked = 0;
  for (const json &edge : routine["edges"])
    if (edge["unstructured"]) {
      ++marked;
      EXPECT_EQ(edge["from"], 2);
      EXPECT_EQ(edge["to"], 5);
    }
  EXPECT_EQ(marked, 1);
  EXPECT_NE(loop->dot().find("b2 -> b5 [color=red, style=dashed"),
            std::string::npos);
  // B4 -> B3 is the jump back to the start of the loop. It has a colour of its own and is not
  // drawn like the branch that was given up.
  EXPECT_NE(loop->dot().find("b5 -> b4 [color=blue]"), std::string::npos);
}

TEST(StructuredOutput, RefusedAndStuckRoutines) {
  // A refused routine has neither graph nor analysis, both pointers being left unset, so the
  // writers must produce everything from the name, the address and the error text.
  RoutineOutcome refused;
  refused.has_name = true;
  refused.name = "f";
  refused.address_text = "401000";
  refused.status = OutcomeStatus::Refused;
  refused.error = "x.objdump:7: error: bad";
  std::ostringstream dot;
  write_dot_report(dot, refused);
  EXPECT_EQ(dot.str(), "digraph \"f\" {\n"
                       "  label=\"<f> 401000\\nrefused: x.objdump:7: error: "
                       "bad\";\n  labelloc=t;\n"
                       "  graph [size=\"300,300\"];\n"
                       "  node [shape=box, fontname=\"monospace\"];\n}\n");
  std::ostringstream text;
  JsonReport report(text, "x.objdump");
  report.add_routine(refused);
  report.finish("");
  const json document = json::parse(text.str());
  // There are two levels of error: the document's is null because the run itself succeeded, while
  // the routine carries its own.
  EXPECT_EQ(document["error"], nullptr);
  const json &routine = document["routines"][0];
  EXPECT_EQ(routine["status"], "refused");
  EXPECT_EQ(routine["error"], "x.objdump:7: error: bad");
  EXPECT_EQ(routine["name"], "f");
  EXPECT_EQ(routine["blocks"], json::array());
  EXPECT_EQ(routine["outline"], nullptr);

  // A stuck routine has its graph but no result: every block grey.
  const auto run = analyse(golden("if-then-else"));
  // The run behind this outcome did complete, and its analysis is still attached. Changing just
  // the status shows that the writers go by the status and do not print regions merely because an
  // analysis is there.
  RoutineOutcome stuck = run->outcome();
  stuck.status = OutcomeStatus::Stuck;
  stuck.error = "structure: internal error";
  std::ostringstream stuck_dot;
  write_dot_report(stuck_dot, stuck);
  EXPECT_EQ(stuck_dot.str().find("subgraph"), std::string::npos);
  EXPECT_NE(stuck_dot.str().find("stuck: structure: internal error"),
            std::string::npos);
  std::ostringstream stuck_text;
  JsonReport stuck_report(stuck_text, "x.lst");
  stuck_report.add_routine(stuck);
  stuck_report.finish("");
  const json stuck_routine = json::parse(stuck_text.str())["routines"][0];
  EXPECT_EQ(stuck_routine["root"], nullptr);
  EXPECT_EQ(stuck_routine["regions"], json::array());
  // The four blocks B1 to B4 together with entry and exit.
  EXPECT_EQ(stuck_routine["blocks"].size(), 6u);
  for (const json &block : stuck_routine["blocks"])
    EXPECT_FALSE(block["in_outline"]);
}

// Names, addresses and error texts reach both formats as they are: quotes
// and backslashes escaped; bytes that are not UTF-8 become U+FFFD, and in
// DOT control characters the text \xNN, so that Graphviz draws them.
TEST(StructuredOutput, TextsThatNeedEscaping) {
  const auto run = analyse(golden("if-then"));
  RoutineOutcome outcome = run->outcome();
  outcome.has_name = true;
  outcome.name = "op\"<\\>|{}\xff";
  outcome.address_text = "1000";
  // The spans are changed in a copy, which the outcome then points to, so the copy has to outlive
  // both writers. Entry 2 belongs to B1.
  BlockSpanTable spans = run->spans;
  // The length is given because the first byte is zero and would otherwise end the text at once.
  // After the two control characters come a complete two-byte character and the first two bytes of
  // a three-byte one that breaks off.
  spans[2].first_address = std::string("\x00\x01", 2) + "\xc3\xa9\xe2\x82";
  outcome.spans = &spans;
  std::ostringstream text;
  JsonReport report(text, "we\"ird\\.objdump");
  report.add_routine(outcome);
  report.finish("structure: \"x\"");
  const json document = json::parse(text.str());
  EXPECT_EQ(document["file"], "we\"ird\\.objdump");
  EXPECT_EQ(document["error"], "structure: \"x\"");
  const json &routine = document["routines"][0];
  EXPECT_EQ(routine["name"], "op\"<\\>|{}\xef\xbf\xbd");
  // JSON replaces the broken-off sequence with a single U+FFFD. The DOT writer, checked below,
  // gives one for each of its two bytes.
  EXPECT_EQ(routine["blocks"][2]["first_address"],
            std::string("\x00\x01", 2) + "\xc3\xa9\xef\xbf\xbd");

  std::ostringstream dot;
  write_dot_report(dot, outcome);
  // Inside a quoted DOT name just the quote and the backslash get a backslash in front; angle
  // brackets, bars and braces stay as they are.
  EXPECT_NE(dot.str().find("digraph \"op\\\"<\\\\>|{}\xef\xbf\xbd\" {"),
            std::string::npos)
      << dot.str();
  EXPECT_NE(dot.str().find("label=\"B1\\n\\\\x00\\\\x01\xc3\xa9\xef\xbf\xbd"
                           "\xef\xbf\xbd - 00401002\""),
            std::string::npos)
      << dot.str();
  // The text checks above have run by now; without the program just the drawing is left out.
  if (!graphviz_test::dot_available())
    GTEST_SKIP() << "dot is not installed";
  std::string svg;
  EXPECT_EQ(graphviz_test::dot_complaints(dot.str(), "svg", &svg), "");
  EXPECT_EQ(graphviz_test::dot_complaints(dot.str(), "png"), "");
  // The file holds a doubled backslash before x00, which Graphviz draws as one, so the picture
  // shows the escape as readable text.
  EXPECT_NE(svg.find(">\\x00\\x01\xc3\xa9"), std::string::npos) << svg;
}

// Carries the input to the thread and the figures back. The figures start at zero and stay there
// if the analysis does not complete.
struct DeepJob {
  const std::string *listing;
  std::size_t dot_size = 0;
  std::size_t json_size = 0;
  std::size_t regions = 0;
};

void *write_deep(void *argument) {
  DeepJob &job = *static_cast<DeepJob *>(argument);
  const auto run = analyse(*job.listing);
  // Leaving early keeps `regions` at 0, so the count checked after the join fails and the error is
  // not lost.
  if (!run->completed)
    return nullptr;
  job.dot_size = run->dot().size();
  const std::string text = run->json_text();
  job.json_size = text.size();
  job.regions = json::parse(text)["routines"][0]["regions"].size();
  return nullptr;
}

// Each block loops on itself and falls through to the next: the regions
// nest 100,000 deep. Both writers run on a thread with an 8 MiB stack.
TEST(StructuredOutput, RegionTreeNestedDeep) {
  constexpr int kBlocks = 100000;
  std::string listing = "_f:\n";
  char line[64];
  for (int i = 0; i < kBlocks; ++i) {
    // Instructions are three bytes apart, and each jump names its own address as its target, which
    // makes every block but the last a loop on itself; the last one returns.
    const unsigned address = 0x00401000u + 3u * i;
    if (i + 1 < kBlocks)
      std::snprintf(line, sizeof line, "  %08X: jne         %08X\n", address,
                    address);
    else
      std::snprintf(line, sizeof line, "  %08X: ret\n", address);
    listing += line;
  }
  DeepJob job{&listing};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A fixed stack makes the outcome independent of the limit set for the main thread, and a writer
  // that recursed once per level would have to fit 100,000 levels into it.
  pthread_attr_setstacksize(&attributes, std::size_t(8) << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, write_deep, &job), 0);
  pthread_attr_destroy(&attributes);
  // The job lives on this stack frame and the thread writes to it, so it must have finished before
  // the figures are read.
  pthread_join(thread, nullptr);
  EXPECT_EQ(job.regions, 2u * kBlocks - 1);
  // Output grows linearly: indentation stops growing with depth.
  EXPECT_LT(job.dot_size, 1000u * kBlocks);
  // The limit is 100 million bytes. A single space of indentation per level would by itself add up
  // to about 5 billion over 100,000 levels.
  EXPECT_LT(job.json_size, 1000u * kBlocks);
}

struct ToolRun {
  // Remains -1 if the shell could not be started or did not exit normally, which matches none of
  // the statuses the tests expect.
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun run_structure(const std::string &arguments) {
  // `mkdtemp` writes the chosen name over the X characters, so this must be an array and not a
  // pointer to a literal.
  char directory[] = "/tmp/structure-structured-XXXXXX";
  EXPECT_TRUE(mkdtemp(directory));
  const std::string work = directory;
  // The command runs inside the golden directory, so inputs are named relative to it, as in
  // "../elf/tables.o". The arguments are left unquoted so that a test can pass a redirection such
  // as "- < if-then.lst".
  const std::string command =
      "cd '" STRUCTURE_TEST_DIR "/golden' && '" STRUCTURE_BINARY "' " +
      arguments + " >'" + work + "/out' 2>'" + work + "/err'";
  ToolRun run;
  const int result = std::system(command.c_str());
  if (result != -1 && WIFEXITED(result))
    run.status = WEXITSTATUS(result);
  run.out = read_file(work + "/out");
  run.err = read_file(work + "/err");
  std::system(("rm -rf '" + work + "'").c_str());
  return run;
}

TEST(StructuredOutput, CommandLine) {
  const ToolRun both = run_structure("--dot --json if-then.lst");
  // Conflicting options end with status 2 before anything is written; a file that cannot be opened
  // gives 1 and still a document.
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "structure: options '--dot' and '--json' both write to "
                      "standard output; give one of them\n");

  // The run's own error still ends a valid document.
  const ToolRun missing = run_structure("--json no-such.lst");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(
      missing.err,
      "structure: cannot open 'no-such.lst': No such file or directory\n");
  const json document = json::parse(missing.out);
  EXPECT_EQ(document["routines"], json::array());
  EXPECT_EQ(document["error"], "structure: cannot open 'no-such.lst': No such "
                               "file or directory");

  const ToolRun dot = run_structure("--dot - < if-then.lst");
  EXPECT_EQ(dot.status, 0);
  // With DOT on standard output the text reports still go to standard error, and must equal the
  // text expected of a plain run.
  EXPECT_EQ(dot.err, read_file(STRUCTURE_TEST_DIR "/golden/if-then.expected"));
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // of the prefix. A routine without a name is called "routine" in the graph.
  EXPECT_EQ(dot.out.rfind("digraph \"routine\" {\n", 0), 0u) << dot.out;
}

// Indirect jumps no jump table resolved are listed per routine with their
// address and operand; resolved ones, direct jumps and listings list none.
TEST(StructuredOutput, UnresolvedIndirectJumps) {
  const struct {
    const char *input;
    std::map<std::string, std::string> expected; // routine -> JSON list
  } cases[] = {
      {"../elf/tables.o",
       {{"through_register", "[]"},
        {"too_long", R"([{"address":"62","operand":"QWORD PTR [rdi*8+0x0]"}])"},
        {"unchecked", R"([{"address":"ad","operand":"rax"}])"},
        {"scaled_element", "[]"},
        {"unproven_base", R"([{"address":"10d","operand":"rax"}])"}}},
      {"../elf/tables-x86.o",
       {{"added_to_got", "[]"},
        {"popped_got", "[]"},
        {"unproven_got", R"([{"address":"75","operand":"edx"}])"}}},
      {"../elf/switches-pic.o",
       {{"dense", "[]"},
        {"indirect", R"([{"address":"4e6","operand":"rax"}])"},
        {"tail", "[]"}}},
      {"if-then.lst", {{"", "[]"}}},
  };
  for (const auto &c : cases) {
    const ToolRun run = run_structure(std::string("--json ") + c.input);
    ASSERT_EQ(run.status, 0) << c.input << run.err;
    const json document = json::parse(run.out);
    // A listing's routine has no name and is filed under the empty string, the key used for it in
    // the table above.
    std::map<std::string, json> found;
    for (const json &routine : document["routines"])
      found[routine["name"].is_null() ? ""
                                      : routine["name"].get<std::string>()] =
          routine["unresolved_jumps"];
    // The tables name just the routines of interest. One that is absent from the output yields
    // null here, which differs from an empty list, so it fails too.
    for (const auto &[name, list] : c.expected)
      EXPECT_EQ(found[name], json::parse(list)) << c.input << " " << name;
  }
}

} // namespace

// A chain of 300 tests, each arm joining one long tail: the code view writes
// it as one else-if chain, in the text and in the JSON alike.
TEST(StructuredOutput, ElseIfChainsStayFlat) {
  constexpr unsigned kArms = 300;
  std::string listing = "_f:\n";
  char line[64];
  // Each test takes a slot of 16 bytes. The 300 slots end at 0x004022C0, where the final else body
  // stands, and the join is one slot later at 0x004022D0.
  const unsigned join = 0x00401000u + 16u * kArms + 16u;
  for (unsigned i = 0; i < kArms; ++i) {
    const unsigned at = 0x00401000u + 16u * i;
    std::snprintf(line, sizeof line, "  %08X: cmp         ecx,%u\n", at, 7 * i);
    listing += line;
    // The jump skips this arm and goes to the next slot, where the next comparison stands; for the
    // last arm that is the final else body.
    std::snprintf(line, sizeof line, "  %08X: jge         %08X\n", at + 3,
                  at + 16);
    listing += line;
    std::snprintf(line, sizeof line, "  %08X: mov         eax,%u\n", at + 5, i);
    listing += line;
    std::snprintf(line, sizeof line, "  %08X: jmp         %08X\n", at + 10,
                  join);
    listing += line;
  }
  std::snprintf(line, sizeof line, "  %08X: mov         eax,99\n",
                0x00401000u + 16u * kArms);
  listing += line;
  // Twelve instructions of three bytes each bring the return to 36 bytes after the join.
  for (unsigned k = 0; k < 12; ++k) {
    std::snprintf(line, sizeof line, "  %08X: add         eax,%u\n",
                  join + 3 * k, k);
    listing += line;
  }
  std::snprintf(line, sizeof line, "  %08X: ret\n", join + 36);
  listing += line;
  char path[] = "/tmp/structure-chain-XXXXXX";
  // Both runs below read the same listing, so it goes into a file; `mkstemp` fills in the name in
  // place.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, listing.data(), listing.size()),
            static_cast<ssize_t>(listing.size()));
  close(fd);
  const ToolRun text = run_structure(std::string("--code -q ") + path);
  const ToolRun structured = run_structure(std::string("--json -q ") + path);
  // Removed before the checks on the output, so that a failure there does not leave the file
  // behind.
  std::remove(path);
  ASSERT_EQ(text.status, 0);
  std::size_t arms = 0;
  for (std::size_t at = text.out.find("} else if ("); at != std::string::npos;
       at = text.out.find("} else if (", at + 1))
    ++arms;
  // The first test opens with a plain if, so 300 arms give 299 continuations.
  EXPECT_EQ(arms, kArms - 1);
  // A newline followed by eight spaces matches every line indented by eight or more, whatever
  // stands on it.
  EXPECT_EQ(text.out.find("\n        "), std::string::npos)
      << "nothing is indented beyond the arms' bodies";
  ASSERT_EQ(structured.status, 0);
  const json document = json::parse(structured.out);
  // The depth of the code member, walked with an explicit stack.
  std::size_t deepest = 0;
  std::vector<std::pair<const json *, std::size_t>> stack{
      {&document["routines"][0]["code"], 1}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // Arrays and objects alike count as one level, and going through an object visits its values.
    if (value->is_structured())
      for (const json &inner : *value)
        stack.push_back({&inner, depth + 1});
  }
  // Arms nested in each other's else would go at least 300 levels deep.
  EXPECT_LT(deepest, 12u);
  EXPECT_EQ(document["routines"][0]["code"][1]["else_if"].size(), kArms - 1);
}

namespace {

/// The statements of `list` and of every list nested in it, in document
/// order (the test's programs are small).
void collect_statements(const json &list, std::vector<json> *out) {
  for (const json &s : list) {
    // A statement is added ahead of the lists inside it, and results are appended, so callers
    // start with an empty vector. Each key is tested before use, because reading a missing key
    // from a constant object is undefined.
    out->push_back(s);
    for (const char *key : {"then", "else", "body"})
      if (s.contains(key))
        collect_statements(s[key], out);
    if (s.contains("cases"))
      for (const json &arm : s["cases"])
        collect_statements(arm["body"], out);
  }
}

} // namespace

// Format 3: the tool, each routine's member, every block's instructions and
// calls, the parts of each leaf, and the ways out named.
TEST(StructuredOutput, InstructionsCallsLeavesAndWaysOut) {
  const ToolRun run = run_structure("--json ../code/objects.a");
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document["format"], 3);
  EXPECT_EQ(document["tool"]["name"], "structure");
  std::map<std::string, json> routines;
  // Later checks look routines up by name. The conversion throws on a null name, so each routine
  // in this archive has to have one.
  for (const json &routine : document["routines"])
    routines[routine["name"].get<std::string>()] = routine;
  ASSERT_TRUE(routines.count("calls_relocated"));
  const json &relocated = routines["calls_relocated"];
  EXPECT_EQ(relocated["member"], "calls.o");
  EXPECT_EQ(relocated["address"], "c");
  // Each block's instructions run from its first address to its last.
  std::vector<std::string> callees;
  for (const json &block : relocated["blocks"]) {
    const json &instructions = block["instructions"];
    // A block without a first address holds no code, and must then list no instructions either.
    if (block["first_address"].is_null()) {
      EXPECT_TRUE(instructions.empty());
      continue;
    }
    ASSERT_FALSE(instructions.empty());
    EXPECT_EQ(instructions.front()["address"], block["first_address"]);
    EXPECT_EQ(instructions.back()["address"], block["last_address"]);
    for (const json &call : block["calls"]) {
      EXPECT_EQ(call["kind"], "direct");
      callees.push_back(call["callee"]);
    }
  }
  // Callees are gathered in block order, so the call to exit comes from an earlier block than the
  // one to puts.
  EXPECT_EQ(callees, (std::vector<std::string>{"exit", "puts"}));
  std::vector<json> statements;
  collect_statements(relocated["code"], &statements);
  std::vector<std::string> kinds;
  for (const json &s : statements) {
    kinds.push_back(s["kind"]);
    if (s["kind"] == "if") {
      // The parts of the condition are kept apart: the instruction at c sets the flags from edi
      // and edi, and the jump at e reads them with the condition ne.
      const json &leaf = s["test"];
      EXPECT_EQ(leaf["kind"], "leaf");
      EXPECT_EQ(leaf["jump"], "e");
      EXPECT_EQ(leaf["setter"], "c");
      EXPECT_EQ(leaf["code"], "ne");
      EXPECT_EQ(leaf["operands"], json::parse(R"(["edi","edi"])"));
    }
    if (s["kind"] == "no-return") {
      EXPECT_EQ(s["target"], "exit");
    }
  }
  // Besides the order, this shows that an if and a no-return statement were met, so the checks
  // inside the loop above really ran.
  EXPECT_EQ(kinds, (std::vector<std::string>{"block", "if", "block",
                                             "no-return", "block"}));
  // A trap, and an indirect jump whose targets are not known.
  std::vector<json> abort_statements;
  collect_statements(routines["abort"]["code"], &abort_statements);
  // Fatal, because the second statement is read by index next.
  ASSERT_EQ(abort_statements.size(), 2u);
  EXPECT_EQ(abort_statements[1]["kind"], "trap");
  EXPECT_EQ(abort_statements[1]["target"], "ud2");
  const ToolRun tables = run_structure("--json ../elf/tables.o");
  ASSERT_EQ(tables.status, 0) << tables.err;
  bool computed = false;
  // Held in a variable, since a loop over part of a temporary document would go through freed
  // memory.
  const json tables_document = json::parse(tables.out);
  for (const json &routine : tables_document["routines"]) {
    if (routine["name"] != "unchecked")
      continue;
    std::vector<json> found;
    collect_statements(routine["code"], &found);
    // The target is the operand with a star in front: the jump through rax that the test of
    // unresolved jumps lists for this same routine. If the routine were missing, the flag would
    // stay false and the test would fail.
    for (const json &s : found)
      if (s["kind"] == "computed-jump" && s["target"] == "*rax")
        computed = true;
  }
  EXPECT_TRUE(computed);
}

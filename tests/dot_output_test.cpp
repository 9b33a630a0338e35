// DOT output: the whole document for small graphs compared byte for byte,
// brace escaping in records only, a formatter of the caller's own, and node
// numbers that the stream's format flags do not change.
#include "ControlFlowGraph.h"
#include "GraphTestSupport.h"
#include "GraphvizSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace structure;

namespace {

using namespace ir;
using graph_test::add_block;
using graph_test::CountedInstruction;

// The fresh stream has default format flags, which makes this the reference for the test that
// changes them.
std::string dot_of(const ControlFlowGraph &graph) {
  std::ostringstream out;
  graph.write_dot(out);
  return out.str();
}

TEST(DotOutput, NewGraph) {
  ControlFlowGraph graph;
  // The blank lines in the literal are part of the comparison: two follow the nodes and one
  // follows the edges heading, even with no edge to print.
  EXPECT_EQ(dot_of(graph), R"(digraph {
  // basic blocks

  bb_0 [shape=Mdiamond,label="entry"];
  bb_1 [shape=Msquare,label="exit"];


  // edges

}
)");
}

// Records with and without instructions, the three edge styles (a
// fall-through edge keeps the space before its semicolon) and parallel
// edges in the order they were added.
TEST(DotOutput, BlocksAndEdgesByListPosition) {
  ControlFlowGraph graph;
  CountedInstruction mov("mov eax, 1"), jmp("jmp B1");
  // Node numbers are positions in the block list: entry at 0 and exit at 1 are there from the
  // start, so B1 becomes bb_2 and B2 becomes bb_3.
  BlockHandle b1 = add_block(graph, "B1");
  BlockHandle b2 = add_block(graph, "B2", {&mov, &jmp});
  graph.add_edge(Edge(graph.entry_block(), b1, Edge::FallThrough));
  graph.add_edge(Edge(b1, b2, Edge::FallThrough));
  graph.add_edge(Edge(b2, b1, Edge::Branch));
  graph.add_edge(Edge(b2, graph.exit_block(), Edge::Invalid));
  graph.add_edge(Edge(b2, graph.exit_block(), Edge::Branch));
  EXPECT_EQ(dot_of(graph), R"(digraph {
  // basic blocks

  bb_0 [shape=Mdiamond,label="entry"];
  bb_1 [shape=Msquare,label="exit"];
  bb_2 [shape=record,label="{B1}"];
  bb_3 [shape=record,label="{B2 | mov eax, 1 | jmp B1}"];


  // edges

  bb_0 -> bb_2 ;
  bb_2 -> bb_3 ;
  bb_3 -> bb_2 [color=blue];
  bb_3 -> bb_1 [style=dotted];
  bb_3 -> bb_1 [color=blue];
}
)");
}

TEST(DotOutput, BracesBecomeBracketsInRecordsOnly) {
  ControlFlowGraph graph;
  // Braces in a DOT record label nest fields, so a literal pair would change the layout. The
  // shapes of entry and exit are not records, and their labels keep braces as written.
  graph.entry_block()->label = "{entry}";
  graph.exit_block()->label = "ex}it";
  CountedInstruction push("push {eax}");
  add_block(graph, "B{1}", {&push});
  EXPECT_EQ(dot_of(graph), R"(digraph {
  // basic blocks

  bb_0 [shape=Mdiamond,label="{entry}"];
  bb_1 [shape=Msquare,label="ex}it"];
  bb_2 [shape=record,label="{B[1] | push [eax]}"];


  // edges

}
)");
}

TEST(DotOutput, EscapeRecordText) {
  // Braces are replaced, not escaped, so the step cannot be undone: {a} and [a] both come out as
  // [a]. Quotes, bars, angle brackets and backslashes gain a backslash instead.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"{a}", "[a]"},
      {"x}}{{y", "x]][[y"},
      {"mov eax, [ebx+4]", "mov eax, [ebx+4]"},
      {"\"q\" | <p> [r]", "\\\"q\\\" \\| \\<p\\> [r]"},
      {"a\\b\\", "a\\\\b\\\\"},
      {"{\"}", "[\\\"]"},
  };
  for (const auto &[text, escaped] : cases)
    EXPECT_EQ(escape_record_text(text), escaped) << text;
}

TEST(DotOutput, EscapeQuotedText) {
  // In a plain quoted label only the quote and the backslash are escaped, so the third case passes
  // unchanged, though escape_record_text would alter each of its characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"entry", "entry"},
      {"{<|>}", "{<|>}"},
      {"say \"hi\"\\", "say \\\"hi\\\"\\\\"},
  };
  for (const auto &[text, escaped] : cases)
    EXPECT_EQ(escape_quoted_text(text), escaped) << text;
}

// Quotes, bars, angle brackets and backslashes in labels and instruction
// texts are escaped, so the quoted labels stay whole and records keep one
// field per text.
TEST(DotOutput, RecordAndLabelMetacharactersAreEscaped) {
  ControlFlowGraph graph;
  graph.entry_block()->label = "in \"a\"";
  graph.exit_block()->label = "out\\";
  CountedInstruction call("call <f|g> \"x\"\\");
  add_block(graph, "B\"1", {&call});
  EXPECT_EQ(dot_of(graph), R"(digraph {
  // basic blocks

  bb_0 [shape=Mdiamond,label="in \"a\""];
  bb_1 [shape=Msquare,label="out\\"];
  bb_2 [shape=record,label="{B\"1 | call \<f\|g\> \"x\"\\}"];


  // edges

}
)");
  // The text comparison above needs no dot program and has run by now; only the rendering below is
  // skipped on a machine without it.
  if (!graphviz_test::dot_available())
    GTEST_SKIP() << "dot is not installed";
  std::string svg;
  // An empty string means that dot had nothing to complain about. The SVG text is kept because the
  // loop below looks up each field in it.
  EXPECT_EQ(graphviz_test::dot_complaints(dot_of(graph), "svg", &svg), "");
  EXPECT_EQ(graphviz_test::dot_complaints(dot_of(graph), "png"), "");
  // One text per record field, shown as written.
  for (const char *text :
       {">B&quot;1</text>", ">call &lt;f|g&gt; &quot;x&quot;\\</text>",
        ">in &quot;a&quot;</text>", ">out\\</text>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text << "\n" << svg;
}

// Each method supplies the brackets itself, since write_dot puts the text after the node or edge
// as it is. The block label and edge type in the results show which object a call received.
class PlainFormatter : public BasicBlock::DotFormatter {
public:
  std::string entry_attributes(const BasicBlock &) const override {
    return "[in]";
  }
  std::string exit_attributes(const BasicBlock &) const override {
    return "[out]";
  }
  std::string edge_attributes(const Edge &edge) const override {
    return "[" + edge_type_name(edge.type) + "]";
  }
  std::string block_attributes(const BasicBlock &block) const override {
    return "[" + block.label + "]";
  }
};

TEST(DotOutput, AttributesComeFromTheGivenFormatter) {
  ControlFlowGraph graph;
  BlockHandle b1 = add_block(graph, "B1");
  graph.add_edge(Edge(graph.entry_block(), b1, Edge::FallThrough));
  graph.add_edge(Edge(b1, graph.exit_block(), Edge::Branch));
  std::ostringstream out;
  // The temporary formatter lives until this statement ends, which is long enough because the text
  // is complete when the call returns.
  EXPECT_EQ(&graph.write_dot(out, PlainFormatter()), &out);
  EXPECT_EQ(out.str(), R"(digraph {
  // basic blocks

  bb_0 [in];
  bb_1 [out];
  bb_2 [B1];


  // edges

  bb_0 -> bb_2 [fallthrough];
  bb_2 -> bb_1 [branch];
}
)");
}

TEST(DotOutput, NodeNumbersStayDecimalWhateverTheStreamFlags) {
  ControlFlowGraph graph;
  BlockHandle previous = graph.entry_block();
  // Ten blocks take positions 2 to 11, far enough for decimal and hexadecimal digits to differ: B9
  // stands at 10, which the flags below would turn into 0XA.
  for (int i = 1; i <= 10; ++i) {
    BlockHandle block = add_block(graph, "B" + std::to_string(i));
    graph.add_edge(Edge(previous, block, Edge::Branch));
    previous = block;
  }
  std::ostringstream hex;
  hex << std::hex << std::uppercase << std::showbase;
  EXPECT_EQ(&graph.write_dot(hex), &hex);
  EXPECT_EQ(hex.str(), dot_of(graph));
  EXPECT_NE(hex.str().find("  bb_10 [shape=record,label=\"{B9}\"];\n"),
            std::string::npos);
  EXPECT_NE(hex.str().find("  bb_10 -> bb_11 [color=blue];\n"),
            std::string::npos);
}

} // namespace

// Tests of the listing reader: the blocks and the exact order of the edges
// it adds for accepted listings, the full error line for every kind of
// refused input, and streams that are read once: pipes, devices that fail,
// and input without end.
#include "ListingReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace structure;

namespace {

using Strings = std::vector<std::string>;

/// One instruction line in the usual columns: the address from column 2,
/// the mnemonic at column 12, an operand at column 24.
std::string line(const std::string &address, const std::string &mnemonic,
                 const std::string &operand = "") {
  // The address may have at most 9 characters: "00401000h" puts the ':' at column 11 and needs no
  // padding. A longer one would make the unsigned subtraction wrap round. With "1000" the text has
  // 7 characters and gets 5 spaces.
  std::string text = "  " + address + ":";
  text += std::string(12 - text.size(), ' ') + mnemonic;
  // Without an operand there is no padding after the mnemonic. For "mov" the text is 15 characters
  // long here, so 9 spaces lead to column 24, where the reader expects a jump's target.
  if (!operand.empty())
    text += std::string(24 - text.size(), ' ') + operand;
  return text + "\n";
}

/// `start` (without line end) filled up to 255 characters.
std::string longest(const std::string &start) {
  // Drops the line feed that `line` added. The result has none either, so each caller chooses the
  // line end, or appends one more character to pass the limit.
  std::string text = start.substr(0, start.size() - 1);
  return text + std::string(255 - text.size(), 'x');
}

// Four blocks: the jumps at 00401003 and 0040100A end B1 and B2, and their targets 0040100C and
// 0040100E start B3 and B4. The text ends with the empty line that closes the body; some cases cut
// off its last one or two characters to remove that line or the line feed before it too.
const char *const kWorkedExample = R"(_f:
  00401000: cmp         eax,1
  00401003: je          0040100C
  00401005: mov         eax,2
  0040100A: jmp         0040100E
  0040100C: mov         al,3
  0040100E: ret

)";

// The order the reader keeps in all expected lists: the edge from entry, the edge to exit, the
// branches in block order, then the fallthroughs in block order. B2 ends in `jmp`, so it has a
// branch and no fallthrough.
const Strings kWorkedExampleEdges = {
    "entry -> B1 fallthrough", "B4 -> exit fallthrough",
    "B1 -> B3 branch",         "B2 -> B4 branch",
    "B1 -> B2 fallthrough",    "B3 -> B4 fallthrough"};

// A refused listing gives a null pointer. The error may be left out, in which case the caller
// learns only that the text was refused.
std::unique_ptr<ir::ControlFlowGraph> read(const std::string &text,
                                           ListingError *error = nullptr) {
  std::istringstream stream(text);
  return std::unique_ptr<ir::ControlFlowGraph>(read_listing(stream, error));
}

// Keeps order and repeats, so parallel edges show up as the same label twice.
Strings labels(const ir::BlockPointerVector &blocks) {
  Strings result;
  for (ir::BlockHandle block : blocks)
    result.push_back(block->label);
  return result;
}

Strings edges_of(const ir::ControlFlowGraph &graph) {
  Strings result;
  for (auto edge = graph.edge_list_begin(); edge != graph.edge_list_end();
       ++edge)
    result.push_back(edge->head->label + " -> " + edge->tail->label + " " +
                     ir::edge_type_name(edge->type));
  return result;
}

/// What every graph of the reader satisfies: entry, exit, then B1..Bn with
/// ids 2..n+1, no instructions, and adjacency vectors that match the edges.
void expect_reader_graph(ir::ControlFlowGraph &graph, unsigned blocks) {
  // A failed ASSERT leaves only this function; the calling test goes on. The size is checked first
  // because the number of blocks also fixes the labels and ids expected below.
  ASSERT_EQ(graph.size(), blocks + 2);
  unsigned index = 0;
  for (auto block = graph.blocks_begin(); block != graph.blocks_end();
       ++block, ++index) {
    // Labels lag the index by one: index 2 is "B1" with id 2, index 5 is "B4" with id 5.
    std::string expected = index == 0   ? "entry"
                           : index == 1 ? "exit"
                                        : "B" + std::to_string(index - 1);
    EXPECT_EQ(block->label, expected);
    EXPECT_EQ(block->id, index);
    EXPECT_TRUE(block->instructions.empty());
    EXPECT_TRUE(block->remark.empty());
    // The sizes must agree before the loop, which uses one index for both vectors. Entry i of
    // `successors` has to be the tail of edge i, so the order is checked as well as the contents.
    ASSERT_EQ(block->successors.size(), block->out_edges.size());
    for (std::size_t i = 0; i < block->out_edges.size(); ++i) {
      EXPECT_EQ(block->out_edges[i]->head, block);
      EXPECT_EQ(block->successors[i], block->out_edges[i]->tail);
    }
    ASSERT_EQ(block->predecessors.size(), block->in_edges.size());
    for (std::size_t i = 0; i < block->in_edges.size(); ++i) {
      EXPECT_EQ(block->in_edges[i]->tail, block);
      EXPECT_EQ(block->predecessors[i], block->in_edges[i]->head);
    }
  }
  // This uses up an id, which is why the graph is not const. With 4 blocks the ids 0 to 5 are
  // taken and 6 comes next.
  EXPECT_EQ(graph.allocate_id(), blocks + 2);
}

ir::BlockHandle block_named(ir::ControlFlowGraph &graph,
                            const std::string &label) {
  // Gives `blocks_end()` when no block has the label. The callers dereference the result at once,
  // so they may ask only for labels known to exist.
  for (auto block = graph.blocks_begin(); block != graph.blocks_end(); ++block)
    if (block->label == label)
      return block;
  return graph.blocks_end();
}

TEST(ListingReader, WorkedExample) {
  auto graph = read(kWorkedExample);
  ASSERT_TRUE(graph);
  expect_reader_graph(*graph, 4);
  EXPECT_EQ(edges_of(*graph), kWorkedExampleEdges);
  // Branches are added before fallthroughs, so B1's jump target B3 comes before the next block B2.
  // For the same reason B4 lists B2, which jumps to it, before B3, which falls into it.
  EXPECT_EQ(labels(block_named(*graph, "B1")->successors),
            (Strings{"B3", "B2"}));
  EXPECT_EQ(labels(block_named(*graph, "B4")->predecessors),
            (Strings{"B2", "B3"}));
  EXPECT_EQ(labels(block_named(*graph, "B4")->successors), Strings{"exit"});
  EXPECT_EQ(labels(graph->entry_block()->successors), Strings{"B1"});
}

TEST(ListingReader, BlockSpans) {
  std::istringstream stream(kWorkedExample);
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      read_listing(stream, nullptr, &spans));
  ASSERT_TRUE(graph);
  // The table is indexed by block id: two slots for entry and exit, which have no instructions,
  // and four for B1 to B4. Hence the `id - 2` in the loop below.
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_EQ(spans[0].instruction_count, 0u);
  EXPECT_EQ(spans[1].instruction_count, 0u);
  const Strings expected = {"00401000 00401003 2", "00401005 0040100A 2",
                            "0040100C 0040100C 1", "0040100E 0040100E 1"};
  for (std::size_t id = 2; id < 6; ++id)
    EXPECT_EQ(spans[id].first_address + " " + spans[id].last_address + " " +
                  std::to_string(spans[id].instruction_count),
              expected[id - 2]);

  // The jump's target is not an address of the body, so the listing is refused. The table still
  // holds the six spans of the first call, and the refusal must empty it rather than leave them.
  std::istringstream refused("_f:\n  00401000: jmp         00401009\n\n");
  EXPECT_FALSE(read_listing(refused, nullptr, &spans));
  EXPECT_TRUE(spans.empty());
}

TEST(ListingReader, NameAndInstructions) {
  // The last line is 12 columns plus the 8 characters of its instruction, so cutting at 20 removes
  // just the line feed. The text then ends in a lone carriage return.
  const std::string text =
      "; preamble\r\n_f PROC NEAR: x\r\n" + line("1000", "mov", "eax,  [ebx]") +
      line("1002", "ret") + line("1003", "nop\tx  y").substr(0, 20) + "\r";
  std::istringstream stream(text);
  ListingDetails details;
  // Instructions are kept only on request; the last part of this test reads the same text without
  // the flag and gets none.
  details.want_instructions = true;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      read_listing(stream, nullptr, details));
  ASSERT_TRUE(graph);
  // The name is the marker line up to its ':', so it may contain spaces, and the " x" after the
  // colon is dropped.
  EXPECT_EQ(details.name, "_f PROC NEAR");
  // Entry, exit and a single block, since no line is a jump.
  EXPECT_EQ(details.spans.size(), 3u);
  Strings instructions;
  for (const RoutineInstruction &instruction : details.instructions)
    instructions.push_back(instruction.address_text + "|" + instruction.text);
  // The carriage return that ends the text is no part of the last one.
  EXPECT_EQ(instructions,
            (Strings{"1000|mov eax,  [ebx]", "1002|ret", "1003|nop\tx y"}));

  std::istringstream again(text);
  EXPECT_EQ(read_listing_instructions(again).size(), 3u);
  // The target 2000 is not in the body, so the listing is refused, and this function reports that
  // as an empty list.
  std::istringstream refused("_f:\n" + line("1000", "jmp", "2000"));
  EXPECT_TRUE(read_listing_instructions(refused).empty());
  std::istringstream unwanted(text);
  ListingDetails without;
  graph = read_listing(unwanted, nullptr, without);
  ASSERT_TRUE(graph);
  EXPECT_TRUE(without.instructions.empty());
}

/// 4,096 preamble lines of 256 characters with their line ends: 1 MiB.
std::string one_mib_of_preamble() {
  std::string text;
  for (int i = 0; i < 4096; ++i)
    text += std::string(255, ';') + "\n";
  return text;
}

// `blocks` counts B1 to Bn without entry and exit; `edges` is the full list in the reader's order.
struct AcceptedCase {
  const char *name;
  std::string text;
  unsigned blocks;
  Strings edges;
};

TEST(ListingReader, AcceptedShapes) {
  const std::string example = kWorkedExample;
  // The example without its marker line, for the case that needs a different end to that line.
  const std::string body = example.substr(example.find('\n') + 1);
  std::string crlf;
  for (char c : example)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  // A block starts at the first line, at each jump target and after each jump, whether or not
  // anything enters it. With `jmp 1008` at 1000 and lines at 1005 and 1008, that makes three
  // blocks, and B2 has no incoming edge. A leader found several times counts once: three jumps to
  // 1009 still give one B4.
  const std::vector<AcceptedCase> cases = {
      {"no jumps",
       "_f:\n" + line("1000", "mov", "eax,1") + line("1005", "ret"),
       1,
       {"entry -> B1 fallthrough", "B1 -> exit fallthrough"}},
      {"jmp to its own address",
       "_f:\n" + line("1000", "jmp", "1000"),
       1,
       {"entry -> B1 fallthrough", "B1 -> exit fallthrough",
        "B1 -> B1 branch"}},
      {"a line after jmp that no jump enters starts a block all the same",
       "_f:\n" + line("1000", "jmp", "1008") + line("1005", "mov", "eax,1") +
           line("1008", "ret"),
       3,
       {"entry -> B1 fallthrough", "B3 -> exit fallthrough", "B1 -> B3 branch",
        "B2 -> B3 fallthrough"}},
      {"conditional jump on the last line falls through to exit only",
       "_f:\n" + line("1000", "mov", "eax,1") + line("1002", "je", "1008") +
           line("1004", "mov", "eax,2") + line("1008", "jne", "1004"),
       3,
       {"entry -> B1 fallthrough", "B3 -> exit fallthrough", "B1 -> B3 branch",
        "B3 -> B2 branch", "B1 -> B2 fallthrough", "B2 -> B3 fallthrough"}},
      {"conditional jump to the next line gives two parallel edges",
       "_f:\n" + line("1000", "je", "1002") + line("1002", "ret"),
       2,
       {"entry -> B1 fallthrough", "B2 -> exit fallthrough", "B1 -> B2 branch",
        "B1 -> B2 fallthrough"}},
      {"backward conditional jump",
       "_f:\n" + line("1000", "mov", "ecx,3") + line("1002", "dec", "ecx") +
           line("1003", "jne", "1002") + line("1005", "ret"),
       3,
       {"entry -> B1 fallthrough", "B3 -> exit fallthrough", "B2 -> B2 branch",
        "B1 -> B2 fallthrough", "B2 -> B3 fallthrough"}},
      {"JMP in capitals, jz, loop, call and ret are ordinary instructions",
       "_f:\n" + line("1000", "JMP", "1000") + line("1002", "jz", "1000") +
           line("1004", "loop", "1000") + line("1006", "call", "1000") +
           line("100B", "ret") + line("100C", "mov", "eax,1"),
       1,
       {"entry -> B1 fallthrough", "B1 -> exit fallthrough"}},
      {"preamble, marker text and other operands change nothing",
       "; a preamble line\n" + line("00401000", "jmp", "00401000") +
           "\n_f PROC NEAR ; marker text\n" +
           line("00401000", "cmp", "eax,[ebx+0040100Eh]") +
           line("00401003", "je", "0040100C") +
           line("00401005", "mov", "eax,0040100Ah ; jmp 00401000") +
           line("0040100A", "jmp", "0040100E") +
           line("0040100C", "mov", "al,3") + line("0040100E", "ret"),
       4, kWorkedExampleEdges},
      {"body ends at the end of the text",
       example.substr(0, example.size() - 1), 4, kWorkedExampleEdges},
      {"last line without a line feed", example.substr(0, example.size() - 2),
       4, kWorkedExampleEdges},
      {"nothing after the empty line is read",
       example + std::string(300, 'x') + "\n" + line("0040100E", "ret") +
           "junk\n",
       4, kWorkedExampleEdges},
      {"carriage return and line feed end lines", crlf, 4, kWorkedExampleEdges},
      {"a line of only a carriage return ends the body",
       "_f:\r\n" + body.substr(0, body.size() - 1) + "\r\n" + "junk\n", 4,
       kWorkedExampleEdges},
      {"lines of 255 characters, also before a carriage return",
       std::string(255, ';') + "\n_" + std::string(254, 'f') + "\r\n" +
           longest(line("1000", "mov", "eax,")) + "\r\n" +
           longest(line("1001", "ret")),
       1,
       {"entry -> B1 fallthrough", "B1 -> exit fallthrough"}},
      {"shortest and longest address fields",
       "_f:\n" + line("A", "je", "00401000h") +
           line("00401000h", "mov", "eax,1") + line("B", "ret"),
       2,
       {"entry -> B1 fallthrough", "B2 -> exit fallthrough", "B1 -> B2 branch",
        "B1 -> B2 fallthrough"}},
      {"marker line beginning right at 1 MiB",
       one_mib_of_preamble() + "_f:\n" + line("1000", "ret"),
       1,
       {"entry -> B1 fallthrough", "B1 -> exit fallthrough"}},
      {"addresses out of order",
       "_f:\n" + line("2000", "je", "1000") + line("3000", "jmp", "2000") +
           line("1000", "ret"),
       3,
       {"entry -> B1 fallthrough", "B3 -> exit fallthrough", "B1 -> B3 branch",
        "B2 -> B1 branch", "B1 -> B2 fallthrough"}},
      {"several jumps to one target make one leader",
       "_f:\n" + line("1000", "je", "1009") + line("1002", "jb", "1009") +
           line("1004", "jmp", "1009") + line("1009", "ret"),
       4,
       {"entry -> B1 fallthrough", "B4 -> exit fallthrough", "B1 -> B4 branch",
        "B2 -> B4 branch", "B3 -> B4 branch", "B1 -> B2 fallthrough",
        "B2 -> B3 fallthrough"}},
  };
  // The trace adds the case's name to each failure. A refused listing ends the whole test here,
  // because the graph is dereferenced next; the reader's own error is printed to show why.
  for (const AcceptedCase &c : cases) {
    SCOPED_TRACE(c.name);
    ListingError error;
    auto graph = read(c.text, &error);
    ASSERT_TRUE(graph) << format_listing_error("f.lst", error);
    expect_reader_graph(*graph, c.blocks);
    EXPECT_EQ(edges_of(*graph), c.edges);
  }
}

// `message` is the whole formatted line, file name and line number included, so a change of
// wording or of the reported position fails the case.
struct RefusedCase {
  const char *name;
  std::string text;
  std::string message;
};

TEST(ListingReader, RefusedInputs) {
  const std::string marker = "_f:\n";
  const std::string ret = line("1000", "ret");
  const std::string too_long = "f.lst:2: error: line too long (more than 255 "
                               "characters)";
  // Exactly 255 characters without a line end, the longest line accepted. One "x" more passes the
  // limit. A carriage return directly before the line feed is not counted, but a second one before
  // it is.
  const std::string mov_255 = longest(line("1000", "mov", "eax,"));
  const std::string preamble_mib = one_mib_of_preamble();

  const std::vector<RefusedCase> cases = {
      {"empty text", "",
       "f.lst:1: error: no marker line (a line beginning "
       "with '_')"},
      {"no marker line", "; f\n" + ret + "\n",
       "f.lst:3: error: no marker line (a line beginning with '_')"},
      {"marker not in column 0", " _f:\n" + ret,
       "f.lst:2: error: no marker line (a line beginning with '_')"},
      {"body ends at the end of the text", "; f\n_f:\n",
       "f.lst:2: error: empty body (no instruction line after the marker "
       "line)"},
      {"body ends at an empty line", "_f:\n\n" + ret,
       "f.lst:2: error: empty body (no instruction line after the marker "
       "line)"},
      {"line of 12 characters",
       marker + line("1000", "ret").substr(0, 12) + "\n",
       "f.lst:2: error: instruction line too short (fewer than 13 "
       "characters)"},
      {"short line of blanks", marker + ret + "   \n",
       "f.lst:3: error: instruction line too short (fewer than 13 "
       "characters)"},
      {"long line of blanks", marker + std::string(30, ' ') + "\n",
       "f.lst:2: error: no ':' ending the address in columns 3 to 11"},
      {"':' in column 12", marker + "  1234567890: ret\n",
       "f.lst:2: error: no ':' ending the address in columns 3 to 11"},
      {"':' in column 2", marker + "  : ret         eax\n",
       "f.lst:2: error: empty address (':' in column 2)"},
      {"':' only in the ignored columns", marker + "::   ret     eax\n",
       "f.lst:2: error: no ':' ending the address in columns 3 to 11"},
      {"jump target in column 23",
       marker + "  00401000: jmp" + std::string(8, ' ') + "00401000\n",
       "f.lst:2: error: jump target does not begin at column 24"},
      {"jump target in column 25",
       marker + "  00401000: jmp" + std::string(10, ' ') + "00401000\n",
       "f.lst:2: error: jump target does not begin at column 24"},
      {"jump without target", marker + ret + "  00401001: jmp\n",
       "f.lst:3: error: jump target does not begin at column 24"},
      {"jump with only padding",
       marker + "  00401000: jne" + std::string(9, ' ') + "\n",
       "f.lst:2: error: jump target does not begin at column 24"},
      {"text between mnemonic and target",
       marker + "  00401000: jmp short   00401000\n",
       "f.lst:2: error: jump target does not begin at column 24"},
      {"indirect jump",
       marker + line("1000", "jmp", "dword ptr [eax*4+00401050h]") +
           line("1007", "ret"),
       "f.lst:2: error: jump target 'dword ptr [eax*4+00401050h]' is not the "
       "address of a body line"},
      {"jump into another routine",
       marker + line("1000", "je", "2000") + line("1002", "ret"),
       "f.lst:2: error: jump target '2000' is not the address of a body "
       "line"},
      {"text after the target address",
       marker + line("1000", "jne", "1000 ; again"),
       "f.lst:2: error: jump target '1000 ; again' is not the address of a "
       "body line"},
      {"space after the target address", marker + line("1000", "jne", "1000 "),
       "f.lst:2: error: jump target '1000 ' is not the address of a body "
       "line"},
      {"addresses are compared as text",
       marker + line("0040100C", "jmp", "40100C"),
       "f.lst:2: error: jump target '40100C' is not the address of a body "
       "line"},
      {"carriage return not before a line feed is part of the line",
       marker + "  00401000: jmp         00401000\r",
       "f.lst:2: error: jump target '00401000\\x0d' is not the address of a "
       "body "
       "line"},
      {"first bad target in listing order",
       marker + line("1000", "je", "1006") + line("1002", "jmp", "3000") +
           line("1004", "jmp", "2000"),
       "f.lst:2: error: jump target '1006' is not the address of a body "
       "line"},
      {"address that occurs twice",
       marker + line("1000", "mov", "eax,1") + line("1002", "ret") +
           line("1000", "ret"),
       "f.lst:4: error: address '1000' occurs twice (first on line 2)"},
      {"address right after itself", marker + ret + ret,
       "f.lst:3: error: address '1000' occurs twice (first on line 2)"},
      {"first repeat in listing order among addresses out of order",
       marker + line("2000", "ret") + line("1000", "ret") +
           line("3000", "ret") + line("1000", "ret") + line("2000", "ret"),
       "f.lst:5: error: address '1000' occurs twice (first on line 3)"},
      {"a repeat comes before a later bad line",
       marker + line("2000", "ret") + line("1000", "ret") +
           line("1000", "ret") + "  short\n",
       "f.lst:4: error: address '1000' occurs twice (first on line 3)"},
      {"a repeat comes before a bad jump target",
       marker + line("2000", "jmp", "4000") + line("1000", "ret") +
           line("2000", "ret"),
       "f.lst:4: error: address '2000' occurs twice (first on line 2)"},
      {"marker line beginning after the first 1 MiB",
       preamble_mib + std::string(255, ';') + "\n" + marker + ret,
       "f.lst:4097: error: no marker line (a line beginning with '_') in the "
       "first 1 MiB"},
      {"jump to a line after the empty line",
       marker + line("1000", "jmp", "1002") + "\n" + line("1002", "ret"),
       "f.lst:2: error: jump target '1002' is not the address of a body "
       "line"},
      {"preamble line of 256 characters", std::string(256, ';') + "\n" + ret,
       "f.lst:1: error: line too long (more than 255 characters)"},
      {"marker line of 256 characters",
       "_" + std::string(255, 'f') + "\n" + ret,
       "f.lst:1: error: line too long (more than 255 characters)"},
      {"body line of 256 characters", marker + mov_255 + "x\n", too_long},
      {"body line of 256 characters before CR LF", marker + mov_255 + "x\r\n",
       too_long},
      {"255 characters and a carriage return before CR LF",
       marker + mov_255 + "\r\r\n", too_long},
      {"last line of 256 characters without line end", marker + mov_255 + "x",
       too_long},
      {"huge line", marker + std::string(100000, 'x'), too_long},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    ListingError error;
    auto graph = read(c.text, &error);
    // Nothing is dereferenced afterwards, so a listing accepted by mistake fails its own case and
    // the remaining cases still run.
    EXPECT_FALSE(graph);
    EXPECT_EQ(format_listing_error("f.lst", error), c.message);
  }
}

TEST(ListingReader, ErrorsAreOptional) {
  // Without an error object the reader has nowhere to put the message and must still return null
  // instead of writing through the missing pointer.
  EXPECT_FALSE(read(""));
  EXPECT_TRUE(read(kWorkedExample));
}

/// Hands out `text` once, without any way to seek, like a pipe.
class ForwardOnlyBuffer : public std::streambuf {
public:
  // The parameter hides the member of the same name and has been moved from, so the body needs
  // `this->text`. The whole text is the get area from the start; after it, the inherited
  // `underflow` reports the end, and the inherited seek functions fail.
  explicit ForwardOnlyBuffer(std::string text) : text(std::move(text)) {
    setg(&this->text[0], &this->text[0], &this->text[0] + this->text.size());
  }

private:
  std::string text;
};

/// Hands out `text`, then fails as a device error would.
class FailingBuffer : public std::stringbuf {
public:
  using std::stringbuf::stringbuf;

protected:
  // The base class reports the end of the text as eof, and that is turned into an exception. The
  // stream's input functions catch it and set badbit, which is how a failed read differs from a
  // normal end. The text handed out before may well be a complete listing.
  int_type underflow() override {
    int_type c = std::stringbuf::underflow();
    if (traits_type::eq_int_type(c, traits_type::eof()))
      throw std::ios_base::failure("device error");
    return c;
  }
};

/// Shows `first` up to the first seek and `second` after it, like a file
/// rewritten while a reader that goes back to its start reads it.
class ChangingBuffer : public std::stringbuf {
public:
  // `second` must not be empty, since an empty string means that the exchange has already
  // happened.
  ChangingBuffer(const std::string &first, std::string second)
      : std::stringbuf(first), second(std::move(second)) {}

protected:
  // The first seek to a position exchanges the text before seeking, and clearing `second` makes
  // later seeks ordinary ones.
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    if (!second.empty()) {
      str(second);
      second.clear();
    }
    return std::stringbuf::seekpos(position, which);
  }

private:
  std::string second;
};

// For inputs that have to be refused: an accepted listing fails the check here, and the message
// returned then says nothing about the input.
std::string error_from(std::streambuf &buffer) {
  std::istream stream(&buffer);
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  EXPECT_FALSE(graph);
  return format_listing_error("f.lst", error);
}

TEST(ListingReader, ReadsTheStreamOnceWithoutSeeking) {
  // This buffer cannot go back, so a reader that tried to seek to the start for a second pass
  // would fail here.
  ForwardOnlyBuffer pipe(kWorkedExample);
  std::istream stream(&pipe);
  ListingError error;
  std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(stream, &error));
  ASSERT_TRUE(graph) << format_listing_error("f.lst", error);
  EXPECT_EQ(edges_of(*graph), kWorkedExampleEdges);

  // A listing rewritten while it is read cannot mislead a reader that never
  // goes back: what it read first is what it builds.
  ChangingBuffer moved_target("_f:\n" + line("1000", "jmp", "1000"),
                              "_f:\n" + line("1001", "jmp", "1001"));
  std::istream changing(&moved_target);
  graph = read_listing(changing, &error);
  ASSERT_TRUE(graph);
  EXPECT_EQ(edges_of(*graph),
            (Strings{"entry -> B1 fallthrough", "B1 -> exit fallthrough",
                     "B1 -> B1 branch"}));

  // The listing is complete before the failure, so a reader that took the failure for the end of
  // input would accept it.
  FailingBuffer device("_f:\n" + line("1000", "ret"));
  EXPECT_EQ(error_from(device), "structure: cannot read 'f.lst': read error");
}

/// Hands out `head`, then line after line of `line_at(0)`, `line_at(1)`, ...
/// for ever, like a pipe from a generator; counts what it handed out.
class EndlessBuffer : public std::streambuf {
public:
  // `head` may be empty; the get area then has no characters and the first read goes straight to
  // `underflow`.
  EndlessBuffer(std::string head, std::function<std::string(uint64_t)> line_at)
      : chunk(std::move(head)), line_at(std::move(line_at)) {
    setg(&chunk[0], &chunk[0], &chunk[0] + chunk.size());
  }
  // `total` covers the chunks already used up, and the pointer difference adds the part of the
  // current chunk that has been read.
  uint64_t handed_out() const { return total + (gptr() - eback()); }

protected:
  int_type underflow() override {
    // Called only when the current chunk is used up, so its full size is added before it is
    // replaced.
    total += chunk.size();
    chunk.clear();
    // Collects whole lines up to at least 4,096 characters, so most reads need no call of
    // `line_at`. The function must not return an empty string for ever, or this loop would not
    // end.
    while (chunk.size() < 4096)
      chunk += line_at(next_line++);
    // The string may have moved while it grew, so all three pointers are set again.
    setg(&chunk[0], &chunk[0], &chunk[0] + chunk.size());
    // The conversion keeps any character value apart from eof, which matters for the input made of
    // zero bytes.
    return traits_type::to_int_type(chunk[0]);
  }

private:
  std::string chunk;
  std::function<std::string(uint64_t)> line_at;
  uint64_t next_line = 0;
  uint64_t total = 0;
};

TEST(ListingReader, EndlessInputIsRefusedAtItsLimit) {
  auto address = [](uint64_t line_number) {
    // Room for the 16 hexadecimal digits of a 64-bit number and the terminator. Numbers of up to 8
    // digits are padded to 8, which keeps the lines of a case equally long. Each line has its own
    // number, so no repeated address ends the reading before the limit does.
    char text[17];
    std::snprintf(text, sizeof text, "%08llX",
                  static_cast<unsigned long long>(line_number));
    return std::string(text);
  };
  const struct {
    const char *name;
    std::string head;
    std::function<std::string(uint64_t)> line_at;
    std::string message;
  } cases[] = {
      {"no marker line, like `yes`", "",
       [](uint64_t) { return std::string("y\n"); },
       "f.lst:524289: error: no marker line (a line beginning with '_') in "
       "the first 1 MiB"},
      {"one line without end, like /dev/zero", "_f:\n",
       [](uint64_t) { return std::string(1000, '\0'); },
       "f.lst:2: error: line too long (more than 255 characters)"},
      // 16 characters a line: line 4,194,305 of the body is one too many.
      {"a body of short lines without end", "_f:\n",
       [&](uint64_t n) { return "  " + address(n) + ": nop\n"; },
       "f.lst:4194306: error: routine '_f' has more than 4194304 "
       "instructions"},
      // 64 characters a line: line 2,097,153 of the body passes 128 MiB.
      {"a body of long lines without end", "_f:\n",
       [&](uint64_t n) {
         // The line is 2 spaces, 8 digits, ": nop" with 5 characters, 48 spaces and the line feed:
         // 64 characters in all.
         return "  " + address(n) + ": nop" + std::string(48, ' ') + "\n";
       },
       "f.lst:2097154: error: routine '_f' is larger than 128 MiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new buffer, so the count of characters handed out starts from zero.
    EndlessBuffer endless(c.head, c.line_at);
    EXPECT_EQ(error_from(endless), c.message);
    // Reading stops where the limit is passed, give or take a read block.
    EXPECT_LT(endless.handed_out(), kMaxRoutineBytes + (1u << 20));
  }
}

} // namespace

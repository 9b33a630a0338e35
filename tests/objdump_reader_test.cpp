// Tests of the objdump text reader's line rules that the fixtures of real
// output do not show: format detection, what begins and ends a routine,
// raw bytes and relocations, prefix words and mnemonic forms, the names of
// functions that never return, refused routines, and the edges that jumps
// to the edges of a routine make.
#include "InputLimits.h"
#include "ObjdumpReader.h"
#include "Routine.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace structure;

namespace {

const char kFormatLine[] = "f.o:     file format elf64-x86-64\n\n";

bool detects(const std::string &text) {
  std::istringstream stream(text);
  return is_objdump_text(stream);
}

// A match needs the colon, at least one blank, then `file format` with a single space between the
// words, all within one line. A line such as `_f:` ahead of the format line settles the answer as
// no, while `preamble` does not.
TEST(ObjdumpReader, Detection) {
  const struct {
    const char *text;
    bool objdump;
  } cases[] = {
      {"prog:     file format elf64-x86-64\n", true},
      {"a: file format x", true},
      {"preamble\nlib.a(x.o):  file format elf64-x86-64\r\n", true},
      {"_f:\nprog:     file format elf64-x86-64\n", false},
      {"a:file format elf64", false},
      {"a:  file  format elf64", false},
      {"a: fi\n: le format x\n", false},
      {"", false},
      {"  00401000: jmp         00401000\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detects(c.text), c.objdump);
  }
}

// Detection may have to read several lines, and a pipe cannot be rewound. The second argument gets
// what was taken, so that it and what is left in the stream give the input again, with nothing
// lost or doubled.
TEST(ObjdumpReader, DetectionKeepsWhatItReadForAnUnseekableStream) {
  const std::string text = "x\nprog:     file format elf64\nrest\n";
  std::istringstream stream(text);
  std::string consumed;
  ASSERT_TRUE(is_objdump_text(stream, &consumed));
  std::string rest;
  std::getline(stream, rest, '\0');
  EXPECT_EQ(consumed + rest, text);
}

TEST(ObjdumpReader, DetectionReadsABoundedPrefix) {
  const std::string format_line = "prog:     file format elf64-x86-64\n";
  // Twice the limit without a line end: a reader that waited for a whole line would take all of
  // it. The format line behind it must stay unseen.
  const std::string no_line_end(2 * kMaxPrefixBytes, '\0');
  std::istringstream endless(no_line_end + format_line);
  std::string consumed;
  EXPECT_FALSE(is_objdump_text(endless, &consumed));
  EXPECT_EQ(consumed.size(), kMaxPrefixBytes);

  // The line decides at the space after "format", its 22nd character.
  const std::size_t before = kMaxPrefixBytes - 22;
  // With its line feed the filler is `before` characters long, so the deciding space is the last
  // character of the prefix. One more `x` in the next case pushes that space just outside, and the
  // answer turns to false.
  EXPECT_TRUE(detects(std::string(before - 1, 'x') + "\n" + format_line));
  EXPECT_FALSE(detects(std::string(before, 'x') + "\n" + format_line));
}

/// One routine as the reader gave it: "name" then one line per instruction,
/// "ADDRESS KIND [TARGET]" with KIND o(rdinary), j(ump), c(onditional) or
/// x (exit); a refused routine is "refused LINE: WHAT".
std::vector<std::string> read_all(const std::string &text,
                                  RoutineLimits limits = RoutineLimits()) {
  std::istringstream stream(text);
  ObjdumpReader reader(stream, "", limits);
  Routine routine;
  std::vector<std::string> result;
  for (;;) {
    const ObjdumpReader::Result found = reader.next(&routine);
    if (found == ObjdumpReader::End)
      break;
    if (found != ObjdumpReader::Found) {
      result.push_back(routine.name + " refused " +
                       std::to_string(reader.error_line()) + ": " +
                       reader.error());
      if (found == ObjdumpReader::Failed)
        break;
      continue;
    }
    result.push_back(routine.name);
    for (const RoutineInstruction &instruction : routine.instructions) {
      // Indexed by the value of `kind`, so the letters must stand in the order of that
      // enumeration: 0 gives o, 3 gives x.
      static const char kKinds[] = "ojcx";
      // The address is the listing's own hexadecimal text but the target is a number printed in
      // decimal, so a jump at 17 to 1c reads `17 j 28`.
      std::string line =
          instruction.address_text + " " + kKinds[instruction.kind] +
          (instruction.has_target ? " " + std::to_string(instruction.target)
                                  : "");
      result.push_back(line);
    }
  }
  return result;
}

using Lines = std::vector<std::string>;

TEST(ObjdumpReader, WhatBeginsAndEndsARoutine) {
  const std::string text = std::string(kFormatLine) +
                           "   0:\tnop\n"    // before any heading
                           "0000 <a<b>c>:\n" // first < to last >
                           "   1:\tnop\n"
                           " 0002 <not a heading>:\n" // not at line start
                           "   2:\tnop\n"
                           "Disassembly of section .text.x:\n"
                           "   3:\tnop\n" // after the section line
                           "0004 <empty>:\n"
                           "\t...\n"
                           "0005 <crlf>:\r\n"
                           "   5:\tret\r\n";
  // The indented heading neither ends the routine nor counts as an instruction, so 2 still belongs
  // to `a<b>c`. The section line does end it, which leaves 3 without a routine. `empty` has no
  // instruction and gives no result, not even its name.
  EXPECT_EQ(read_all(text), (Lines{"a<b>c", "1 o", "2 o", "crlf", "5 x"}));
}

TEST(ObjdumpReader, RawBytesAndRelocations) {
  const std::string text =
      std::string(kFormatLine) +
      "0 <f>:\n"
      "   0:\t0f 1f 84 00 00 00 00 \tnopl   0x0(%rax)\n"
      "   7:\t00 \n" // more bytes of the nopl
      "   8:\te8 00 00 00 00       \tcall   d <f+0xd>\n"
      "\t\t\t9: R_X86_64_PLT32\tfoo-0x4\n"
      "\t\t\t9: R_X86_64_PLT32\texit-0x4\n" // second: ignored
      "   d:\tcall   12 <f+0x12>\n"
      "9: R_X86_64_PLT32\texit-0x4\n" // not indented
      "  12:\tjmp    17 <f+0x17>\t13: R_X86_64_PLT32\tg-0x4\n"
      "  17:\tjmp\t1c <f+0x1c>\n" // tab after the mnemonic
      "  1c:\tcall   21 <f+0x21>\n"
      "\t\t\t1d: R_X86_64_PLT32\t_exit+0x10\n";
  // Only the first relocation after an instruction counts: 8 keeps foo and stays ordinary although
  // exit follows. The jump at 12 has a relocation on its own line and so gets no target. 1c is an
  // exit because the addend `+0x10` is not part of the name.
  EXPECT_EQ(read_all(text),
            (Lines{"f", "0 o", "8 o", "d o", "12 j", "17 j 28", "1c x"}));
}

TEST(ObjdumpReader, PrefixesAndMnemonicForms) {
  const std::string text = std::string(kFormatLine) +
                           "0 <f>:\n"
                           "   0:\tlock\n"
                           "   1:\trep stos %al,%es:(%rdi)\n"
                           "   3:\tbnd jmp 10 <f+0x10>\n"
                           "   4:\tnotrack jmp *%rax\n"
                           "   5:\tjne,pt 10 <f+0x10>\n"
                           "   6:\tdata16 cs nopw 0x0(%rax,%rax,1)\n"
                           "   7:\trepz ret\n"
                           "   8:\tloopne 10\n"
                           "   9:\tjrcxz  10 <f+0x10>\n"
                           "   a:\tjmpq   *0x0(,%rax,8)\n"
                           "   b:\tjmp    10 <f+0x10> extra\n"
                           "   c:\tJMP    10\n"
                           "   d:\tud2\n"
                           "   e:\tlretq\n"
                           "  10:\thlt\n";
  // Prefix words are skipped to find the mnemonic, so 3 is a jump to 0x10, which is 16, and 7 is
  // an exit; a lone `lock` is ordinary. An indirect operand (4 and a) or text after the operand
  // (b) leaves a jump without a target. Mnemonics are matched in lower case, hence c is ordinary.
  EXPECT_EQ(read_all(text), (Lines{"f", "0 o", "1 o", "3 j 16", "4 j", "5 c 16",
                                   "6 o", "7 x", "8 c 16", "9 c 16", "a j",
                                   "b j", "c o", "d x", "e x", "10 x"}));
}

TEST(ObjdumpReader, FunctionsThatNeverReturn) {
  // The whole name must match, case included, so `exit_group` and `Exit` are other functions. A
  // mangled name needs its length digits: with the 20 it is accepted, without them it is not.
  const struct {
    const char *name;
    bool noreturn;
  } cases[] = {
      {"exit", true},
      {"abort", true},
      {"__stack_chk_fail", true},
      {"std::terminate()", true},
      {"_ZSt9terminatev", true},
      {"std::__throw_bad_alloc()", true},
      {"_ZSt20__throw_length_errorPKc", true},
      {"_ZSt__throw_length_errorPKc", false},
      {"exit_group", false},
      {"Exit", false},
      {"", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_noreturn_function(c.name), c.noreturn);
  }

  // The call's name: cut at the first '@', and a target with an offset is
  // not a function's start.
  const std::string text = std::string(kFormatLine) +
                           "0 <f>:\n"
                           "   0:\tcall   1030 <exit@plt>\n"
                           "   5:\tcall   1030 <__stack_chk_fail@GLIBC_2.4>\n"
                           "   a:\tcall   1034 <exit+0x4>\n"
                           "   f:\tcall   *%rax\n"
                           "  11:\tcall   1030\n";
  EXPECT_EQ(read_all(text), (Lines{"f", "0 x", "5 x", "a o", "f o", "11 o"}));
}

// Addresses must rise strictly within a routine. 2 after 4 refuses f, but the comparison starts
// afresh at the next heading, so g is read as usual.
TEST(ObjdumpReader, AddressesThatDoNotIncreaseRefuseTheRoutineOnly) {
  const std::string text = std::string(kFormatLine) + "0 <f>:\n"
                                                      "   4:\tnop\n"
                                                      "   2:\tret\n"
                                                      "8 <g>:\n"
                                                      "   8:\tret\n";
  EXPECT_EQ(read_all(text),
            (Lines{"f refused 5: instruction address '2' is not above the "
                   "address of the instruction before it ('4')",
                   "g", "8 x"}));
}

TEST(ObjdumpReader, RoutinesBeyondTheLimitsAreRefusedAndTheNextIsRead) {
  RoutineLimits limits;
  // The heading does not count towards the bytes, but line ends and lines such as `...` do. `many`
  // comes to 45 and meets the instruction limit instead; the two mov lines of `long` take 21 each,
  // and `ret` with its 10 makes 52.
  limits.bytes = 48;
  limits.instructions = 3;
  const std::string text = std::string(kFormatLine) +
                           "0 <many>:\n"
                           "   0:\tnop\n"
                           "   1:\tnop\n"
                           "\t...\n"
                           "   2:\tnop\n"
                           "   3:\tret\n" // the fourth instruction
                           "8 <three>:\n"
                           "   8:\tnop\n"
                           "   9:\tnop\n"
                           "   a:\tret\n"
                           "10 <long>:\n"
                           "  10:\tmov    eax,0x1\n"
                           "  15:\tmov    ebx,0x2\n"
                           "  1a:\tret\n" // passes 48 characters
                           "20 <last>:\n"
                           "  20:\tret\n";
  EXPECT_EQ(read_all(text, limits),
            (Lines{"many refused 8: routine 'many' has more than 3 "
                   "instructions",
                   "three", "8 o", "9 o", "a x",
                   "long refused 16: routine 'long' is larger than 48 bytes",
                   "last", "20 x"}));
}

/// Hands out `head`, then `line` for ever.
class EndlessBuffer : public std::streambuf {
public:
  // `line` must not be empty, or these loops would not end. `chunk` is the head plus whole copies
  // of `line` and `block` whole copies only, so each refill begins at the start of a line and the
  // joins do not show.
  EndlessBuffer(std::string head, const std::string &line) : chunk(head) {
    while (chunk.size() < 4096)
      chunk += line;
    block = chunk.substr(head.size());
    while (block.size() < 4096)
      block += line;
    setg(&chunk[0], &chunk[0], &chunk[0] + chunk.size());
  }

protected:
  // It never returns end of file, so only the reader's own limit can end the reading. The get area
  // points into `chunk`, so it must be set again after the assignment.
  int_type underflow() override {
    chunk = block;
    setg(&chunk[0], &chunk[0], &chunk[0] + chunk.size());
    return traits_type::to_int_type(chunk[0]);
  }

private:
  std::string chunk, block;
};

TEST(ObjdumpReader, ARoutineWithoutEndIsReportedAtItsLimit) {
  RoutineLimits limits;
  limits.bytes = std::size_t(1) << 20;
  const struct {
    const char *line;
    std::string error;
    unsigned long error_line;
  } cases[] = {
      // Five characters a line: the line that passes 1 MiB.
      {"\t...\n", "routine 'f' is larger than 1 MiB", 3 + (1u << 20) / 5 + 1},
      // A refusal before the limit is the one reported, at the limit.
      {"   0:\tnop\n",
       "instruction address '0' is not above the address of the instruction "
       "before it ('0')",
       5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EndlessBuffer endless(std::string(kFormatLine) + "0 <f>:\n", c.line);
    std::istream stream(&endless);
    ObjdumpReader reader(stream, "", limits);
    Routine routine;
    // A reader that waited for the routine's end would not return from this call.
    ASSERT_EQ(reader.next(&routine), ObjdumpReader::Refused);
    EXPECT_EQ(routine.name, "f");
    EXPECT_EQ(reader.error(), c.error);
    EXPECT_EQ(reader.error_line(), c.error_line);
    EXPECT_TRUE(routine.instructions.empty());
  }
}

/// The edges of the graph of the only routine of `body`, in order, as
/// "HEAD>TAIL" with "~" for fall-through edges.
std::string edges_of(const std::string &body) {
  std::istringstream stream(std::string(kFormatLine) + "0 <f>:\n" + body);
  ObjdumpReader reader(stream);
  Routine routine;
  if (reader.next(&routine) != ObjdumpReader::Found)
    return "not found";
  std::unique_ptr<ir::ControlFlowGraph> graph(build_routine_graph(routine));
  std::string result;
  for (auto edge = graph->edge_list_begin(); edge != graph->edge_list_end();
       ++edge)
    result += (result.empty() ? "" : " ") + edge->head->label +
              (edge->type == ir::Edge::FallThrough ? "~" : ">") +
              edge->tail->label;
  return result;
}

// Target 4 lies inside the instruction at 3, so B2 starts at 3; rounding up to 6 would have made a
// B3. In the last case the branch and the fall-through both lead to B2 and stay two edges.
TEST(ObjdumpReader, JumpTargetsAtTheEdgesOfTheRoutine) {
  // Between two instructions: the first of them. Before the first or after
  // the last instruction's address: the jump leaves the routine.
  EXPECT_EQ(edges_of("   2:\tje     4\n"
                     "   3:\tlock incl (%rax)\n"
                     "   6:\tret\n"),
            "entry~B1 B1>B2 B2>exit B1~B2");
  // 1 is below the first address and 7 above the last, so both jumps go to exit. B3 is the `ret`
  // that no edge leads to; it still gets its edge to exit.
  EXPECT_EQ(edges_of("   2:\tje     1\n"
                     "   4:\tjmp    7\n"
                     "   6:\tret\n"),
            "entry~B1 B1>exit B2>exit B3>exit B1~B2");
  // A jump to the next instruction, and one to itself.
  EXPECT_EQ(edges_of("   0:\tjne    2\n"
                     "   2:\tjmp    2\n"),
            "entry~B1 B1>B2 B2>B2 B1~B2");
}

} // namespace

TEST(ObjdumpReader, TheLongestLineIsSixteenMebibytesLineEndNotCounted) {
  const std::size_t limit = std::size_t(16) << 20;
  const Lines too_long = {
      "f refused 5: line too long (more than 16777216 characters)"};
  const Lines both = {"f", "1 o", "2 o"};
  const Lines first = {"f", "1 o"};
  const std::string next = "   2:\tnop\n";
  const struct {
    std::size_t length;
    std::string after;
    Lines expected;
  } cases[] = {
      {limit, "\n" + next, both},
      {limit, "\r\n" + next, both},
      {limit, "", first},
      {limit, "\r", first},
      {limit + 1, "\n" + next, too_long},
      {limit + 1, "\r\n" + next, too_long},
      {limit + 1, "", too_long},
      // A carriage return that no line feed follows is part of the line.
      {limit, "\rx\n" + next, too_long},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " then " +
                 std::to_string(c.after.size()) + " characters");
    EXPECT_EQ(read_all(std::string(kFormatLine) + "0 <f>:\n   1:\tnop\n" +
                       std::string(c.length, 'x') + c.after),
              c.expected);
  }
}

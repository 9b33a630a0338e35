// What the fuzz targets share: a stream buffer that discards the reports, a
// run of the analysis that captures them, one routine taken through the
// analysis and the code view as the tool does, and the byte code of
// fuzz_structured, which turns any bytes into a valid listing (and listings
// back into bytes, for seeds).
//
// Byte code: every three bytes (kind, mnemonic, target) make one body line.
// A kind divisible by 4 makes an ordinary instruction (only its two low bits
// matter; fuzz_structured reads two higher bits of the first); any other
// kind a jump
// whose mnemonic is the mnemonic byte modulo 13 in `kJumpMnemonics` (12 is
// "jmp") and whose target is the line that the target byte, modulo the
// number of lines, names. Line i has the address 00401000 + 2i, so every
// target exists and the listing is always accepted.
#pragma once

#include "CodeFacts.h"
#include "CodeReport.h"
#include "CodeStructurer.h"
#include "ControlFlowGraph.h"
#include "DotReport.h"
#include "HtmlReport.h"
#include "JsonReport.h"
#include "Routine.h"
#include "RoutineOutcome.h"
#include "StructuralAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace structure;

namespace fuzz {

/// Swallows everything written to it.
class NullBuffer : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize count) override {
    return count;
  }
};

/// What one run of the analysis answered.
struct RunResult {
  bool completed = false;
  std::string reports;

  bool operator==(const RunResult &other) const {
    return completed == other.completed && reports == other.reports;
  }
};

/// Runs the whole analysis over `graph` with the given numbering method, in
/// fragments mode or not, and returns its reports; with `then`, also reduces
/// the cut-off code and passes the finished analysis to `then`.
template <typename Then>
RunResult run_analysis(ir::ControlFlowGraph &graph, bool literal, bool check,
                       bool fragments, Then *then) {
  std::ostringstream captured;
  RunResult result;
  {
    analysis::StructuralAnalysis structural(&graph);
    structural.report_stream = &captured;
    structural.literal_numbering = literal;
    structural.check_numbering = check;
    structural.fragments_mode = fragments;
    structural.reduce_cut_off_code = then != nullptr;
    result.completed = structural.run();
    if (then != nullptr && result.completed)
      (*then)(structural);
  }
  result.reports = captured.str();
  return result;
}

/// The blocks that the analysis of one input may take in all (the graphs
/// of its routines added up); a routine whose graph does not fit in what is
/// left is read but not analysed. This keeps the work of one input small, so
/// that the fuzzer tries many inputs: small graphs already hold every shape
/// the recognisers and the code view tell apart.
constexpr std::size_t kBlocksPerInput = 256;

/// Analyses one routine's graph, when its blocks fit in `*blocks_left`
/// (which it then lessens), with its reports thrown away; then, with `code`,
/// builds its code view as `--code` does and writes it, the routine's part
/// of the `--html` page, and of the `--json` and `--dot` documents, nowhere.
/// `spans` and `instructions` may be null.
inline void analyse_routine(ir::ControlFlowGraph &graph,
                            const BlockSpanTable *spans,
                            const std::vector<RoutineInstruction> *instructions,
                            bool code, std::size_t *blocks_left) {
  if (graph.size() > *blocks_left)
    return;
  *blocks_left -= graph.size();
  NullBuffer discard;
  std::ostream reports(&discard);
  analysis::StructuralAnalysis structural(&graph);
  structural.report_stream = &reports;
  structural.reduce_cut_off_code = code;
  if (!structural.run() || !code)
    return;
  static const std::vector<RoutineInstruction> none;
  InstructionFacts facts(graph, spans,
                         instructions != nullptr ? *instructions : none);
  std::vector<std::size_t> sizes;
  if (spans != nullptr)
    for (const BlockSpan &span : *spans)
      sizes.push_back(span.instruction_count);
  analysis::CodeStructureFigures figures;
  analysis::CodeProgram program = analysis::structure_code(
      graph, &facts, spans != nullptr ? &sizes : nullptr, &figures);
  if (figures.plain)
    program = analysis::build_code_view(structural, &facts);
  RoutineOutcome outcome;
  outcome.graph = &graph;
  outcome.spans = spans;
  outcome.analysis = &structural;
  outcome.code = &program;
  outcome.facts = &facts;
  outcome.instructions = instructions;
  write_code_report(reports, outcome, &program, &facts);
  HtmlReport::write_routine_text(reports, outcome);
  JsonReport::write_routine_text(reports, outcome);
  write_dot_report(reports, outcome);
}

constexpr std::size_t kBytesPerLine = 3;
/// Longer inputs are cut: the literal numbering costs the square of the size,
/// and small graphs already hold every shape the recognisers tell apart.
constexpr std::size_t kMaxLines = 64;
const char *const kJumpMnemonics[] = {"jb",  "jbe", "jae", "ja",  "je",
                                      "jne", "jl",  "jge", "jle", "jg",
                                      "js",  "jns", "jmp"};
constexpr unsigned kJumpCount = 13;
/// Ordinary instructions; ret and jz neither end a block nor make an edge.
const char *const kOrdinary[] = {"mov", "ret", "call", "jz"};
constexpr unsigned kOrdinaryCount = 4;

inline std::string address_of_line(std::size_t line) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X",
                static_cast<unsigned>(0x00401000u + 2 * line));
  return text;
}

/// The body line at `line` for `mnemonic` and, for a jump, `target`: address
/// from column 2, mnemonic at column 12, operand at column 24.
inline std::string listing_line(std::size_t line, const std::string &mnemonic,
                                const std::string &operand) {
  std::string text = "  " + address_of_line(line) + ": " + mnemonic;
  text += std::string(24 - text.size(), ' ') + operand + "\n";
  return text;
}

/// Whether fuzz_structured analyses the listing of `data` (at least one
/// line) in fragments mode: bit 2 of the first kind byte, which the
/// decoding leaves alone.
inline bool fragments_wanted(const uint8_t *data) { return data[0] & 4; }
/// Whether it compares the literal numbering's reports with the resumed
/// one's (bit 3), rather than cross-checking the resumed numbering pass by
/// pass.
inline bool literal_compared(const uint8_t *data) { return data[0] & 8; }

/// The listing that `data` stands for; empty when it holds less than one
/// line.
inline std::string decode_listing(const uint8_t *data, std::size_t size) {
  std::size_t lines = size / kBytesPerLine;
  if (lines > kMaxLines)
    lines = kMaxLines;
  if (lines == 0)
    return std::string();
  std::string listing = "_f:\n";
  for (std::size_t i = 0; i < lines; ++i) {
    const uint8_t *code = data + kBytesPerLine * i;
    if (code[0] % 4 == 0) {
      listing += listing_line(i, kOrdinary[code[1] % kOrdinaryCount], "eax");
      continue;
    }
    listing += listing_line(i, kJumpMnemonics[code[1] % kJumpCount],
                            address_of_line(code[2] % lines));
  }
  return listing;
}

} // namespace fuzz

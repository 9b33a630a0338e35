// What the fuzz targets share: a stream buffer that discards the reports, a
// run of the analysis that captures them, and the byte code of
// fuzz_structured, which turns any bytes into a valid listing (and listings
// back into bytes, for seeds).
//
// Byte code: every three bytes (kind, mnemonic, target) make one body line.
// A kind divisible by 4 makes an ordinary instruction; any other kind a jump
// whose mnemonic is the mnemonic byte modulo 13 in `kJumpMnemonics` (12 is
// "jmp") and whose target is the line that the target byte, modulo the
// number of lines, names. Line i has the address 00401000 + 2i, so every
// target exists and the listing is always accepted.
#pragma once

#include "ControlFlowGraph.h"
#include "StructuralAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <streambuf>
#include <string>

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
/// fragments mode or not, and returns its reports.
inline RunResult run_analysis(ir::ControlFlowGraph &graph, bool literal,
                              bool check, bool fragments) {
  std::ostringstream captured;
  RunResult result;
  {
    analysis::StructuralAnalysis structural(&graph);
    structural.report_stream = &captured;
    structural.literal_numbering = literal;
    structural.check_numbering = check;
    structural.fragments_mode = fragments;
    result.completed = structural.run();
  }
  result.reports = captured.str();
  return result;
}

constexpr std::size_t kBytesPerLine = 3;
/// Longer inputs are cut: the literal numbering costs the square of the size.
constexpr std::size_t kMaxLines = 128;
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

// The assembly listing reader: turns the text of an x86 listing of one
// routine into a control-flow graph.
//
// A listing is a preamble of ignored lines, a marker line (the first line
// that begins with "_"), and a body of instruction lines that ends at the
// first empty line or at the end of the text. Columns count from 0: columns
// 0 and 1 are ignored, the address runs from column 2 up to the first ":"
// (which stands in columns 3 to 11), the mnemonic starts at column 12, and the
// target of a jump starts at column 24 and must be exactly the address of a
// body line. Lines are at most 255 characters long, not counting the line end
// (a line feed, or a carriage return and a line feed).
//
// Blocks start at the first body line, at every jump target and at every
// line after a jump; they are named B1, B2, ... in listing order and get ids
// from 2 upwards. The order in which blocks and edges are added is fixed,
// because the structural analysis depends on it: the edge entry -> B1, the
// edge from the last block to exit, the branch edges in the listing order of
// their jumps, then the fall-through edges in the listing order of the blocks
// they enter.
#pragma once

#include "ControlFlowGraph.h"
#include "InputLimits.h"
#include "Routine.h"

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace structure {

/// Why a listing was refused.
struct ListingError {
  /// 1-based line of the listing the error is about; 0 when it concerns the
  /// stream as a whole (a read error).
  unsigned long line = 0;
  /// What is wrong, one line of text.
  std::string what;
};

/// Reads the listing from `stream`, from its current position, once and
/// without seeking (a pipe serves as well as a file), up to the empty line
/// that ends the body or the end of the text. Returns the graph, or null when
/// the input is refused; then `*error` (when given) says why. A refused input
/// never yields a partial graph. The stream is left open; its position and
/// state are unspecified afterwards. When `spans` is given it receives the span
/// of every block (addresses as the listing writes them); it is left empty when
/// the input is refused.
///
/// What is held stays bounded whatever the stream holds: the marker line
/// must begin within the first `kMaxPrefixBytes` characters, and the body
/// may hold at most `kMaxRoutineBytes` in at most `kMaxRoutineInstructions`
/// lines (InputLimits.h); the listing is refused beyond either.
std::unique_ptr<ir::ControlFlowGraph>
read_listing(std::istream &stream, ListingError *error = nullptr,
             BlockSpanTable *spans = nullptr);

/// What one reading of a listing gives beside its graph.
struct ListingDetails {
  /// Whether `instructions` is wanted.
  bool want_instructions = false;
  /// The span of every block.
  BlockSpanTable spans;
  /// The listing's name: the text of its marker line up to the first ":".
  std::string name;
  /// Every body line as an instruction: its address text, and its text (the
  /// mnemonic, then, after one space, the operand columns as the listing
  /// writes them).
  std::vector<RoutineInstruction> instructions;
};

/// Reads the listing as the `read_listing` above does, in the same one
/// pass, and fills `details`; everything in it is left empty when the input
/// is refused.
std::unique_ptr<ir::ControlFlowGraph> read_listing(std::istream &stream,
                                                   ListingError *error,
                                                   ListingDetails &details);

/// The instructions of the listing that `stream` holds (see
/// `ListingDetails::instructions`); empty when the listing is refused.
std::vector<RoutineInstruction> read_listing_instructions(std::istream &stream);

/// The one-line message for `error` in a listing named `file`:
/// "FILE:LINE: error: WHAT", or "structure: cannot read 'FILE': WHAT" when the
/// error has no line. No line end.
std::string format_listing_error(const std::string &file,
                                 const ListingError &error);

} // namespace structure

// The reader of GNU objdump's disassembly text (`objdump -d`, AT&T or Intel
// syntax, with or without raw bytes, wrapped or `-w`, with `-r` relocations,
// `-C` names; programs, libraries, object files and archives).
//
// The text is read one routine at a time: a routine begins at a heading line
// `HEX <NAME>:` (NAME runs from the first `<` to the last `>`) and ends at
// the next heading, at a line beginning `Disassembly of section`, or at the
// end of the text. Its instruction lines are `ADDRESS:<TAB>REST`; REST may
// begin with raw bytes (hexadecimal byte pairs before a tab), and a REST of
// byte pairs alone continues the bytes of the instruction before. A
// relocation line (`HEX: R_TYPE<TAB>SYMBOL`, alone or after a tab at the end
// of the instruction with `-w`) belongs to the instruction before it. Every
// other line is ignored.
//
// The no-op instructions that end a routine are the padding before the next
// function, and are left out (the routine's symbol ends before them). Each
// instruction is classified for the graph rules: unconditional and
// conditional jumps (direct when the operand is an address, and then with a
// target unless a relocation applies to it), and routine exits: returns,
// `hlt`, `ud2`, and calls of functions that never return.
#pragma once

#include "InputLimits.h"
#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace structure {

/// Whether the text that `stream` holds from its current position is objdump
/// output: before any line that begins with `_`, and within the first
/// `kMaxPrefixBytes` characters (InputLimits.h), one of its lines contains
/// `:`, one or more spaces and `file format `. Reads no further than the
/// character that decides, and never more than `kMaxPrefixBytes`; every
/// character it reads is appended to `*consumed` when given, so that a
/// stream that cannot be rewound can still be read from the start. The
/// stream's position is unspecified afterwards.
bool is_objdump_text(std::istream &stream, std::string *consumed = nullptr);

/// Whether `name` is a function that never returns (the list of the C and
/// C++ run-time's fatal functions, `std::__throw_...` and
/// `_ZSt<digits>__throw_...`).
bool is_noreturn_function(const std::string &name);

/// Reads the routines of objdump text one at a time; memory stays
/// proportional to the longest routine, and a routine of more than
/// `kMaxRoutineBytes` of text or `kMaxRoutineInstructions` instructions
/// (InputLimits.h) is refused.
class ObjdumpReader {
public:
  /// What `next` found.
  enum Result {
    /// `*routine` holds the next routine with at least one instruction.
    Found,
    /// The next routine is refused; `error()` says why.
    Refused,
    /// No routine is left.
    End,
    /// The text cannot be read further; `error()` says why.
    Failed,
  };

  /// Reads `stream` from its current position; `prefix` is text that comes
  /// before it (what format detection consumed from an unseekable stream).
  /// A routine beyond `limits` is refused at the line where it goes beyond
  /// them: `next` returns there (with the routine's first refusal), and the
  /// next call skips the rest of it, so that nothing of it is held and a
  /// routine without end is reported too.
  explicit ObjdumpReader(std::istream &stream, std::string prefix = "",
                         RoutineLimits limits = RoutineLimits());

  /// Reads up to the end of the next routine that has instructions and
  /// fills `*routine` with it (its previous content is replaced).
  Result next(Routine *routine);

  /// After `Refused` or `Failed`: the 1-based line the error is about (0
  /// for the stream as a whole) and what is wrong, one line of text. After
  /// `Refused`, `routine` of the last `next` call holds the refused routine's
  /// name and address, and no instructions.
  unsigned long error_line() const { return error_line_number; }
  const std::string &error() const { return error_text; }

  /// The line of the heading of the routine that `next` returned last.
  unsigned long routine_line() const { return heading_line; }

private:
  enum LineRead { Line, EndOfText, ReadFailed };
  LineRead read_line();
  /// Fails the reading at the next line, which holds more than the longest
  /// line read (16 MiB, line end not counted).
  LineRead line_too_long();
  bool fill_buffer();
  /// Reads the body of the routine whose heading was just read, up to the
  /// line that ends it; false when the text cannot be read further.
  bool read_body(Routine *routine);
  void add_instruction(Routine *routine, std::string_view address,
                       std::string_view text);
  void refuse_routine(std::string what);
  bool fail(unsigned long line, std::string what);
  /// Leaves out the no-op instructions that end the routine (unless it
  /// holds nothing else): objdump runs a routine up to the next symbol, so
  /// its text ends with the padding that aligns the next function, which
  /// the function's symbol does not cover.
  void drop_trailing_padding(const Routine &routine);
  void classify(Routine *routine) const;
  /// Sets the code view's name of the place that call or jump `index`
  /// reaches, and its address where the text gives it.
  void shown_callee(bool direct, std::string_view digits,
                    std::string_view target_name, std::size_t index,
                    RoutineInstruction *instruction) const;
  /// Keeps track of the archive member from `In archive` and file format
  /// lines.
  void note_file_line(std::string_view text);
  void note_section();

  std::istream &stream;
  RoutineLimits limits;
  std::vector<char> buffer;
  std::size_t buffer_begin = 0;
  std::size_t buffer_end = 0;
  bool stream_done = false;
  /// The current line, without its line end; valid until the next read.
  std::string_view line;
  unsigned long line_number = 0;
  /// Characters read so far, line ends included.
  uint64_t text_offset = 0;

  /// A heading that ended the routine before, not yet begun.
  bool pending_heading = false;
  std::string pending_name;
  std::string pending_address;
  unsigned long pending_line = 0;
  unsigned long heading_line = 0;
  /// The member whose text is being read, when the text is an archive's
  /// (after an `In archive` line); else empty.
  bool in_archive = false;
  std::string member;
  /// The routines of the section being read so far, by start address: the
  /// names of the places that section-relative relocations point at.
  std::map<uint64_t, std::string> section_routines;
  /// The section the text is in.
  std::string section;

  /// The routine being read: its instruction count, per instruction whether
  /// a relocation applies and the symbol of the first one, and why the
  /// routine is refused (empty while it is not).
  std::size_t count = 0;
  std::vector<char> relocated;
  std::vector<std::string> relocation_symbol;
  std::string refusal;
  unsigned long refusal_line = 0;
  /// The routine is refused for going beyond `limits`.
  bool beyond_limits = false;

  unsigned long error_line_number = 0;
  std::string error_text;
};

} // namespace structure

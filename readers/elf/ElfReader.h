// The reader of ELF files: x86-64 and 32-bit x86, little-endian executables,
// shared libraries, position-independent executables, relocatable objects,
// and static archives of such objects. libelf reads the file's structure,
// Zydis decodes the instructions.
//
// A routine is a function symbol (type FUNC) defined in a section that holds
// code, or a routine that discovery finds in code no symbol covers (from the
// FDEs of `.eh_frame`, the entry point and the targets of direct calls,
// named `sub_` and its start when no symbol names it). Routines come member
// by member for an archive, and within one object section by section (in
// section header order), by address within a section. A symbol with a size
// ends at its start plus its size; one without runs up to the next address
// of another symbol of its section (section and file symbols aside), of an
// FDE, or the section's end. Runs of zero bytes are skipped as GNU objdump
// skips them (eight or more, or fewer than three at the end), so that a routine
// decodes to the instructions objdump shows.
//
// Instructions are classified for the graph rules as the objdump text reader
// classifies them: a direct jump without relocation has a target; a jump with
// a relocation in its bytes leaves the routine; a call never returns when the
// function it names is one of the fatal run-time functions, the name being
// the symbol of the first relocation in the call's bytes, or else the symbol
// at its direct target (a call to a PLT slot names `NAME@plt`).
//
// An indirect `jmp` that a compiler made from a `switch` is resolved through
// its jump table: the table's base, its index register and the bound check
// that gives its number of entries are found by looking back from the jump
// within its block and the blocks before it along single-predecessor edges;
// the entries come from the file's bytes or, in an object file, from the
// relocations that apply to the table. Nothing is guessed: a jump whose form,
// bound, table or targets do not all check stays a jump that leaves.
#pragma once

#include "Routine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace structure {

/// Whether `bytes` begin as an ELF file (`\x7fELF`) or an archive
/// (`!<arch>\n`) does.
bool is_elf_input(std::string_view bytes);

/// How the indirect jumps of the routines read so far were resolved.
struct JumpTableCounts {
  /// Indirect `jmp` instructions seen (through a register or memory).
  std::size_t indirect_jumps = 0;
  /// Resolved through a jump table.
  std::size_t resolved = 0;
  /// Not resolved, by reason: no jump-table form matches; the form matches
  /// but no bound check was found; the table lies outside the file's data or
  /// is too long; a target is not an instruction of the routine or lies on
  /// no instruction boundary outside it; a case arm enters the instructions
  /// between the bound check and the jump.
  std::size_t no_form = 0;
  std::size_t no_bound = 0;
  std::size_t bad_table = 0;
  std::size_t bad_target = 0;
  std::size_t entered_path = 0;

  /// Adds the counts of `other`.
  void add(const JumpTableCounts &other) {
    indirect_jumps += other.indirect_jumps;
    resolved += other.resolved;
    no_form += other.no_form;
    no_bound += other.no_bound;
    bad_table += other.bad_table;
    bad_target += other.bad_target;
    entered_path += other.entered_path;
  }
};

/// Reads the routines of one ELF file or archive held in memory.
class ElfReader {
public:
  /// The reader takes the file's bytes.
  explicit ElfReader(std::string bytes);
  /// The reader reads the `size` bytes at `data` in place; they stay valid
  /// and unchanged while the reader lives.
  ElfReader(const char *data, std::size_t size);
  ~ElfReader();
  ElfReader(const ElfReader &) = delete;
  ElfReader &operator=(const ElfReader &) = delete;

  /// Checks the whole file and lists its routines; no instruction is decoded
  /// yet. Returns false when the file is malformed or truncated, or is not
  /// little-endian x86: then `error()` says why (one line, no line end, for
  /// the message "structure: 'FILE': ERROR"), and the reader has no routines.
  /// Call once.
  bool open();
  const std::string &error() const;

  /// The routines found by `open`, in order; a name as the symbol table
  /// writes it.
  std::size_t routine_count() const;
  const std::string &routine_name(std::size_t index) const;
  /// The address routine `index` starts at, and the address its bytes end
  /// at (the last instruction may run past it).
  std::uint64_t routine_address(std::size_t index) const;
  std::uint64_t routine_end(std::size_t index) const;

  /// Whether some object of the file has no static symbol table (the file
  /// is stripped), so that its routines come from dynamic symbols and
  /// discovery alone.
  bool is_stripped() const;

  /// Whether the file is an archive.
  bool is_archive() const;
  /// The archive member that holds routine `index` (its name as `ar t`
  /// writes it), empty when the file is no archive.
  const std::string &routine_member(std::size_t index) const;
  /// The format of the object that holds routine `index` as objdump names
  /// it: "elf64-x86-64", "elf32-i386" or "elf32-x86-64".
  const char *routine_file_format(std::size_t index) const;
  /// The objects of the file in file order (an archive's members, or the
  /// file itself), whether or not they hold a routine: their count, the
  /// member name and format of object `object`, and the object that holds
  /// routine `index`.
  std::size_t object_count() const;
  const std::string &object_member(std::size_t object) const;
  const char *object_file_format(std::size_t object) const;
  std::size_t routine_object(std::size_t index) const;
  /// Whether routine `index` begins and ends where the routine before it
  /// does, in the same section, with the same cold part joined (or none):
  /// it is another name (an alias) of the same code, and reads as that
  /// routine does but for its name.
  bool is_alias(std::size_t index) const;

  /// Whether `read_routine` writes every instruction's text (the default).
  /// Without, only the routines with an indirect jump or a call of `error`
  /// get their texts (the jump-table resolver and the check of whether such
  /// a call returns read them), and traps (`int3`, `ud2`...) theirs; the
  /// other instructions leave `text` empty, which spares the formatting
  /// where no output shows an instruction. Call before `open`.
  void set_instruction_text(bool wanted);

  /// How many threads `open` decodes the routines on (1 by default); what
  /// it finds is the same for any number.
  void set_threads(unsigned threads);

  /// Decodes routine `index` (below `routine_count()`) into `*routine`,
  /// replacing what it held, with its jump tables resolved. The routine has
  /// at least one instruction. Cost proportional to the routine's size (a
  /// routine with an indirect jump that could be a table's: to the size of
  /// the routine and the code its table leads to).
  /// Several threads may read routines at once, each into a routine of its
  /// own.
  void read_routine(std::size_t index, Routine *routine);

  /// The census of indirect jumps over every `read_routine` call so far.
  const JumpTableCounts &jump_table_counts() const;

private:
  struct State;
  std::unique_ptr<State> state;
};

} // namespace structure

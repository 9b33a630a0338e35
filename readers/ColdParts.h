// A function that the compiler split into a hot part and a cold part (gcc's
// -freorder-blocks-and-partition, clang's split machine functions): the
// cold part is a routine of its own, `NAME.cold` (or `NAME.cold.N`), that
// only NAME's jumps enter. Joined to NAME, the two are analysed as the one
// routine the source function was, and the jumps between them are ordinary
// edges.
#pragma once

#include "Routine.h"

#include <map>
#include <string>

namespace structure {

/// Whether `name` names a cold part (`PARENT.cold`, `PARENT.cold.N` with N
/// decimal digits, or demangled `PARENT [clone .cold]`, `PARENT [clone
/// .cold.N]`); fills `*parent` with PARENT when it does.
bool cold_part_parent(const std::string &name, std::string *parent);

/// Appends the instructions of `cold`, the cold part of `*routine`, to it.
/// The cold instructions keep their address texts, and get addresses above
/// the routine's last one in their own order; every jump target in either
/// part is remapped: a target in the cold part (an address, or in an object
/// file the cold part's name or its section plus an offset) goes to its
/// instruction, a target in the hot part likewise, and any other target
/// leaves the routine as before.
void join_cold_part(Routine *routine, const Routine &cold);

/// The cold parts of a file read routine by routine twice: the first
/// reading `add`s every routine and keeps the cold parts, the second skips
/// the cold parts that `joins` and `join`s each to its routine. A cold part
/// joins when its name and its parent's are each one routine's, the
/// parent's read without refusal, and a jump of the parent enters it.
class ColdParts {
public:
  /// A routine of the first reading; `found` false for a refused one.
  void add(const Routine &routine, bool found);
  /// Whether routine `name` is a cold part that its parent takes in.
  bool joins(const std::string &name) const;
  /// Appends the cold part of `*routine`, when it has one that joins.
  void join(Routine *routine) const;

private:
  std::map<std::string, Routine> cold;
  /// Per routine name, what joining needs of it: its name, address and
  /// section, its first and last instruction's addresses and the jumps that
  /// leave it.
  std::map<std::string, Routine> leaving;
  /// Per name, how many routines have it and how many of them were read.
  std::map<std::string, std::pair<unsigned, unsigned>> names;
};

} // namespace structure

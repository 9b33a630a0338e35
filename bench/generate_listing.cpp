// generate_listing: writes a synthetic assembly listing of one routine, of a
// chosen control-flow shape and about a chosen number of basic blocks, to
// standard output. The benchmark feeds these listings to the analysis.
//
//   generate_listing SHAPE BLOCKS [SEED]
//
// Shapes: chain, ifelse, nested, loops, gotos, random (see `shapes` below).
// The output depends only on the arguments: the pseudo-random choices come
// from a splitmix64 generator of our own, never from the standard library's
// distributions, whose results differ between implementations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// splitmix64: small, fast and the same on every platform.
class Random {
public:
  explicit Random(uint64_t seed) : state(seed) {}

  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  /// A number in [0, bound); `bound` must be positive.
  uint64_t below(uint64_t bound) { return next() % bound; }
  /// True with probability 1 / `n`.
  bool one_in(uint64_t n) { return below(n) == 0; }

private:
  uint64_t state;
};

/// A position in the listing that jumps may name before it is placed.
using Label = size_t;

/// Builds the instruction lines of one routine and counts its basic blocks
/// as the reader will cut them: a block begins at the first line, at every
/// jump target and at every line after a jump.
class Listing {
public:
  explicit Listing(Random &random) : random(random) {}

  Label new_label() {
    label_line.push_back(unplaced);
    return label_line.size() - 1;
  }
  /// Binds `label` to the next line written.
  void place(Label label) {
    label_line[label] = lines.size();
    next_is_leader = true;
  }

  /// One ordinary instruction.
  void instruction(const char *mnemonic, std::string operands) {
    add_line({mnemonic, std::move(operands), no_label});
  }
  /// One to three ordinary instructions.
  void filler() {
    static const char *const mnemonics[] = {"mov", "add", "sub",
                                            "xor", "and", "or"};
    static const char *const registers[] = {"eax", "ebx", "ecx",
                                            "edx", "esi", "edi"};
    int count = 1 + static_cast<int>(random.below(3));
    for (int i = 0; i < count; ++i) {
      std::string operands = registers[random.below(6)];
      operands += "," + std::to_string(random.below(256));
      instruction(mnemonics[random.below(6)], operands);
    }
  }
  /// A compare followed by a conditional jump to `target`.
  void branch_if(Label target) {
    static const char *const conditions[] = {"jb",  "jbe", "jae", "ja",
                                             "je",  "jne", "jl",  "jge",
                                             "jle", "jg",  "js",  "jns"};
    instruction("cmp", "eax," + std::to_string(random.below(16)));
    jump(conditions[random.below(12)], target);
  }
  /// A jump to `target`: "jmp" or one of the conditional mnemonics.
  void jump(const char *mnemonic, Label target) {
    add_line({mnemonic, std::string(), target});
    after_jump = true;
    if (label_line[target] != unplaced)
      mark_leader(label_line[target]);
  }

  /// Blocks so far, counting the one the next line would begin.
  size_t blocks() const {
    return leader_count + (next_is_leader || after_jump ? 1 : 0);
  }

  /// Places every label still unplaced on a final "ret" and writes the
  /// listing: a marker line, then one line per instruction with its
  /// mnemonic at column 12 and a jump's target at column 24.
  void write(std::FILE *out) {
    for (size_t &line : label_line)
      if (line == unplaced) {
        line = lines.size();
        next_is_leader = true;
      }
    instruction("ret", std::string());

    std::vector<uint32_t> address(lines.size());
    uint32_t next_address = 0x00401000;
    for (size_t i = 0; i < lines.size(); ++i) {
      address[i] = next_address;
      next_address += 1 + static_cast<uint32_t>(random.below(6));
    }
    std::fputs("_f:\n", out);
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line &line = lines[i];
      std::string operands = line.operands;
      if (line.target != no_label) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X",
                      static_cast<unsigned>(address[label_line[line.target]]));
        operands = text;
      }
      if (operands.empty())
        std::fprintf(out, "  %08X: %s\n", static_cast<unsigned>(address[i]),
                     line.mnemonic);
      else
        std::fprintf(out, "  %08X: %-11s %s\n",
                     static_cast<unsigned>(address[i]), line.mnemonic,
                     operands.c_str());
    }
  }

private:
  static constexpr size_t unplaced = SIZE_MAX;
  static constexpr Label no_label = SIZE_MAX;

  struct Line {
    const char *mnemonic;
    std::string operands;
    Label target;
  };

  void add_line(Line line) {
    bool leader = lines.empty() || next_is_leader || after_jump;
    lines.push_back(std::move(line));
    is_leader.push_back(false);
    if (leader)
      mark_leader(lines.size() - 1);
    next_is_leader = false;
    after_jump = false;
  }
  void mark_leader(size_t line) {
    if (is_leader[line])
      return;
    is_leader[line] = true;
    ++leader_count;
  }

  Random &random;
  std::vector<Line> lines;
  std::vector<bool> is_leader;
  std::vector<size_t> label_line;
  size_t leader_count = 0;
  bool next_is_leader = true;
  bool after_jump = false;
};

// --- Shapes ------------------------------------------------------------------
// Each writes units of its shape until the listing holds `blocks` blocks.

/// Blocks joined by jumps to the next line: one long sequence.
void chain(Listing &out, Random &, size_t blocks) {
  while (out.blocks() < blocks) {
    Label next = out.new_label();
    out.filler();
    out.jump("jmp", next);
    out.place(next);
  }
}

/// The "if" part of an if-then-else: head, then-arm, else-arm; the join is
/// the next line.
void if_then_else(Listing &out) {
  Label other = out.new_label();
  Label join = out.new_label();
  out.filler();
  out.branch_if(other);
  out.filler();
  out.jump("jmp", join);
  out.place(other);
  out.filler();
  out.place(join);
}

/// An if-then: head and then-arm; the join is the next line.
void if_then(Listing &out) {
  Label join = out.new_label();
  out.filler();
  out.branch_if(join);
  out.filler();
  out.place(join);
}

/// A do-while loop whose body holds one to three if-thens.
void do_while(Listing &out, Random &random) {
  Label top = out.new_label();
  out.place(top);
  int count = 1 + static_cast<int>(random.below(3));
  for (int i = 0; i < count; ++i)
    if_then(out);
  out.filler();
  out.branch_if(top);
}

/// If-then-else statements in sequence, three blocks each.
void ifelse(Listing &out, Random &, size_t blocks) {
  while (out.blocks() < blocks)
    if_then_else(out);
}

/// If-thens nested eight deep, repeated in sequence, sixteen blocks each.
void nested(Listing &out, Random &, size_t blocks) {
  const int depth = 8;
  while (out.blocks() < blocks) {
    Label end[depth];
    for (int d = 0; d < depth; ++d) {
      end[d] = out.new_label();
      out.filler();
      out.branch_if(end[d]);
    }
    out.filler();
    for (int d = depth - 1; d >= 0; --d) {
      out.place(end[d]);
      if (d > 0)
        out.filler();
    }
  }
}

/// Do-while loops holding if-thens, in sequence.
void loops(Listing &out, Random &random, size_t blocks) {
  while (out.blocks() < blocks)
    do_while(out, random);
}

/// Structured statements (if-then, if-then-else, do-while) in sequence, one
/// in eight preceded by a conditional jump to the start of another statement
/// at most 32 statements away, forwards or backwards. No jump targets the
/// first statement (see `random_jumps`).
void gotos(Listing &out, Random &random, size_t blocks) {
  const uint64_t reach = 32;
  std::vector<Label> statement_start;
  for (size_t i = 0; out.blocks() < blocks; ++i) {
    while (statement_start.size() <= i + reach)
      statement_start.push_back(out.new_label());
    out.place(statement_start[i]);
    if (random.one_in(8)) {
      uint64_t distance = 1 + random.below(reach);
      bool backwards = random.one_in(2) && distance < i;
      out.branch_if(statement_start[backwards ? i - distance : i + distance]);
    }
    switch (random.below(3)) {
    case 0:
      if_then(out);
      break;
    case 1:
      if_then_else(out);
      break;
    default:
      do_while(out, random);
      break;
    }
  }
}

/// `blocks` blocks, each ending in a jump to a block chosen uniformly at
/// random: conditional in seven cases of eight, else unconditional. The
/// first block is never a target: a jump back to it would let the reduction
/// give up the routine's entry edge at once and leave nothing to analyse.
void random_jumps(Listing &out, Random &random, size_t blocks) {
  std::vector<Label> block_start(blocks);
  for (Label &label : block_start)
    label = out.new_label();
  for (size_t i = 0; i + 1 < blocks; ++i) {
    out.place(block_start[i]);
    out.filler();
    Label target = block_start[1 + random.below(blocks - 1)];
    if (random.one_in(8))
      out.jump("jmp", target);
    else
      out.branch_if(target);
  }
  out.place(block_start[blocks - 1]);
}

struct Shape {
  const char *name;
  void (*generate)(Listing &, Random &, size_t);
};

const Shape shapes[] = {
    {"chain", chain}, {"ifelse", ifelse}, {"nested", nested},
    {"loops", loops}, {"gotos", gotos},   {"random", random_jumps},
};

const Shape *find_shape(const char *name) {
  for (const Shape &shape : shapes)
    if (std::strcmp(shape.name, name) == 0)
      return &shape;
  return nullptr;
}

/// Parses a decimal number in [minimum, maximum]; false when it is not one.
bool parse_number(const char *text, uint64_t minimum, uint64_t maximum,
                  uint64_t &value) {
  if (*text < '0' || *text > '9')
    return false;
  char *end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0' || parsed < minimum || parsed > maximum)
    return false;
  value = parsed;
  return true;
}

int usage() {
  std::fputs("generate_listing: usage: generate_listing "
             "chain|ifelse|nested|loops|gotos|random BLOCKS [SEED]\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4)
    return usage();
  const Shape *shape = find_shape(argv[1]);
  uint64_t blocks = 0;
  uint64_t seed = 1;
  // The cap keeps every address within eight hexadecimal digits.
  if (shape == nullptr || !parse_number(argv[2], 1, 10000000, blocks) ||
      (argc == 4 && !parse_number(argv[3], 0, UINT64_MAX, seed)))
    return usage();

  Random random(seed);
  Listing listing(random);
  shape->generate(listing, random, blocks);
  listing.write(stdout);
  if (std::fflush(stdout) != 0) {
    std::perror("generate_listing: stdout");
    return 1;
  }
  return 0;
}

// How the jump-table resolver follows a register's value back from an
// indirect jump: the operands and written registers of each instruction
// (decoded once, when first asked for), the blocks of the routine before any
// table is resolved, the path that leads back from a jump along
// single-predecessor edges, and the instructions whose value of a register
// can reach a jump.
#pragma once

#include "Decoder.h"
#include "ElfObject.h"

#include <map>
#include <memory>
#include <vector>

namespace structure {

namespace elf {

constexpr unsigned char kStackPointer = 8;

/// What the resolver needs of one decoded instruction.
struct Facts {
  bool decoded = false;
  ZydisMnemonic id = ZYDIS_MNEMONIC_INVALID;
  uint64_t address = 0;
  unsigned size = 0;
  uint8_t op_count = 0;
  Operand op[2];
  /// Bit f set when the instruction writes a register of family f.
  uint32_t written = 0;
  /// The instruction may store to memory (an operand it writes, a push or
  /// a call).
  bool writes_memory = false;
};

/// One step of the look-back: an instruction, and whether the walk reached
/// it by leaving the start of a block for the block's one predecessor (it is
/// then that predecessor's last instruction) along its fall-through edge.
struct Step {
  size_t index = 0;
  bool crossed = false;
  bool fall_through = false;
};

/// `ah`, `bh`, `ch`, `dh`: bits 8 to 15 of their register, not its low bits.
bool is_high_byte(ZydisRegister reg);

/// Whether `f` writes a register of family `family_wanted` (never for
/// family 0, which stands for no general-purpose register).
inline bool writes(const Facts &f, unsigned char family_wanted) {
  return family_wanted != 0 && (f.written >> family_wanted & 1) != 0;
}

/// The instructions of one routine as the resolver looks back through them.
class LookBack {
public:
  /// `routine` was decoded from `section` of `object`.
  LookBack(const ObjectFile &object, const Section &section, Decoder &decoder,
           const Routine &routine);

  /// The facts of instruction `index`, decoded on first use.
  const Facts &facts(size_t index);

  /// The register family of a decoder register (0 for none).
  unsigned char family(ZydisRegister reg) const { return decoder.family(reg); }

  /// The path back from instruction `jump`: within its block, then into the
  /// one predecessor of each block start, at most `kMaxLookBack` steps and
  /// never an instruction twice.
  std::vector<Step> path_from(size_t jump) const;

  /// The first position of `path` from `from` on whose instruction writes a
  /// register of `family_wanted` (or is no instruction), or the path's size.
  size_t first_writer(const std::vector<Step> &path, size_t from,
                      unsigned char family_wanted);

  /// The instructions that write register family `base` and whose value can
  /// reach instruction `jump` (kNoIndex standing for the value the routine
  /// was entered with), in the graph before any table is resolved.
  std::vector<size_t> reaching_writers(unsigned char base, size_t jump);

  /// The first instruction of the block of instruction `index`.
  size_t block_start(size_t index) const { return block_starts[index]; }
  /// The block of instruction `index` in the graph before any table is
  /// resolved.
  ir::BlockHandle block_of(size_t index) const {
    return blocks[block_ids[index]];
  }
  /// The last instruction of block `id` (an id of a block of instructions).
  size_t last_of_block(size_t id) const { return last_of_id[id]; }

  /// The instruction addresses of the routine, ascending.
  const std::vector<uint64_t> &addresses() const {
    return instruction_addresses;
  }

private:
  uint32_t caller_saved() const;

  const ObjectFile &object;
  const Section &section;
  Decoder &decoder;
  const Routine &routine;

  std::vector<uint64_t> instruction_addresses;
  /// Per instruction, the first instruction of its block; per block start,
  /// the last instruction of its one predecessor block (or kNoIndex) and
  /// whether that one falls through to it.
  std::vector<size_t> block_starts;
  std::vector<size_t> single_predecessor;
  std::vector<char> predecessor_falls_through;
  /// The graph of the routine before any table is resolved, its blocks by
  /// id, per instruction its block's id, per block id its first and last
  /// instruction.
  std::unique_ptr<ir::ControlFlowGraph> graph;
  std::vector<ir::BlockHandle> blocks;
  std::vector<size_t> block_ids;
  std::vector<size_t> first_of_id;
  std::vector<size_t> last_of_id;
  std::map<size_t, Facts> decoded;
  /// Per register family, the last instruction of each block that writes
  /// it (kNoIndex for none), by block id; filled when first needed.
  std::map<unsigned char, std::vector<size_t>> last_writers;
};

} // namespace elf

} // namespace structure

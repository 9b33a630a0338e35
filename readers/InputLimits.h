// How much of an input the readers look at or hold at once, so that no input
// (an endless pipe, a device, a huge file of one line) can hang a run or grow
// its memory without bound. Real inputs stay far below every limit: the
// largest routine of a stripped program's objdump text seen here is 58 MB,
// (870,000 instructions), a listing of 100,000 blocks about 12 MB.
#pragma once

#include <cstddef>
#include <string>

namespace structure {

/// How far format detection reads, and how far into a listing its marker
/// line may begin: 1 MiB.
constexpr std::size_t kMaxPrefixBytes = std::size_t(1) << 20;

/// The most of one routine that a reader holds at once: its text (a
/// listing's body, or an objdump routine from the line after its heading to
/// its end, line ends included), 128 MiB, and its instructions (a listing's
/// body lines), 4,194,304. A larger routine is refused.
constexpr std::size_t kMaxRoutineBytes = std::size_t(128) << 20;
constexpr std::size_t kMaxRoutineInstructions = std::size_t(1) << 22;

/// The limits a reader applies to each routine; the defaults serve every
/// real input, smaller ones let tests reach them cheaply.
struct RoutineLimits {
  std::size_t bytes = kMaxRoutineBytes;
  std::size_t instructions = kMaxRoutineInstructions;
};

/// The most of an input that is held in memory whole: an ELF file or
/// archive, or objdump text from a pipe that must be read twice (to check
/// the names of `--function` or `--list` before any output): 1 GiB.
constexpr std::size_t kMaxHeldBytes = std::size_t(1) << 30;

/// A limit of `bytes` written for messages: "1 GiB", "128 MiB", "48 bytes".
inline std::string size_text(std::size_t bytes) {
  if (bytes > 0 && bytes % (std::size_t(1) << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes > 0 && bytes % (std::size_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

} // namespace structure

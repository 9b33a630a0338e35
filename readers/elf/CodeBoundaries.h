// The instruction boundaries of an object's code sections as objdump's sweep
// finds them: each stretch from one symbol (or the section's start) to the
// next decoded once, the first time a question falls into it, and kept as
// one bit per byte for every routine and thread that asks after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace structure {

namespace elf {

class Decoder;
struct ObjectFile;

/// The boundaries of one object's code, filled on demand; safe to query
/// from several threads at once.
class CodeBoundaries {
public:
  CodeBoundaries();
  ~CodeBoundaries();
  CodeBoundaries(const CodeBoundaries &) = delete;
  CodeBoundaries &operator=(const CodeBoundaries &) = delete;

  /// Whether an instruction begins at `address` of code section `index` of
  /// `object` in the sweep that starts at the symbol before it (at the
  /// section's start when none comes before it) and runs up to the next
  /// symbol or the section's end. `address` lies in the section.
  bool holds(const ObjectFile &object, std::size_t index, std::uint64_t address,
             Decoder &decoder);

private:
  struct SectionBits;
  SectionBits &bits_of(const ObjectFile &object, std::size_t index);

  std::mutex mutex;
  std::vector<std::unique_ptr<SectionBits>> sections;
};

} // namespace elf

} // namespace structure

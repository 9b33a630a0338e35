// Opening the input and telling its format apart.
#include "Inputs.h"

#include "ElfReader.h"
#include "InputLimits.h"
#include "InputStreams.h"
#include "ObjdumpReader.h"
#include "Outputs.h"
#include "RoutineSources.h"
#include "Run.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace structure {

namespace {

/// The name that messages give standard input.
const char kStandardInputName[] = "<stdin>";

/// Standard input read with plain `read` calls in large blocks: faster than
/// `std::cin`, which stays synchronised with C stdio.
class StandardInputBuffer : public std::streambuf {
public:
  StandardInputBuffer() : block(std::size_t(1) << 16) {}

protected:
  int_type underflow() override {
    ssize_t got;
    do
      got = ::read(0, block.data(), block.size());
    while (got < 0 && errno == EINTR);
    if (got <= 0)
      return traits_type::eof();
    setg(block.data(), block.data(), block.data() + got);
    return traits_type::to_int_type(block[0]);
  }

private:
  std::vector<char> block;
};

/// Holds an ELF file or archive whole, `head` and the rest of `stream`, and
/// reads it.
int run_held_elf(std::istream &stream, std::string head,
                 const std::string &name, const Options &options) {
  if (!hold_input(stream, &head, name, "ELF input"))
    return kStatusRefused;
  return run_elf(std::move(head), name, options);
}

/// Tells the formats apart in a stream that cannot be rewound and runs the
/// one it holds; what detection read is put back in front of the rest.
/// `listing_words` end the message for `--function` on a listing.
int run_unseekable(std::istream &stream, const std::string &name,
                   const Options &options, const std::string &listing_words) {
  std::string head(8, '\0');
  std::streambuf *source = stream.rdbuf();
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(
      0, source->sgetn(&head[0], static_cast<std::streamsize>(head.size())))));
  if (is_elf_input(head))
    return run_held_elf(stream, std::move(head), name, options);
  PrefixedInput rest(std::move(head), source);
  std::istream input(&rest);
  std::string consumed;
  if (is_objdump_text(input, &consumed))
    return run_objdump(input, consumed, false, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and " +
                       listing_words);
  PrefixedInput listing(std::move(consumed), &rest);
  std::istream listing_input(&listing);
  return run_listing(listing_input, name, options);
}

/// Tells the formats apart and runs the one that `stream` holds.
int run_stream(std::istream &stream, const std::string &name, bool seekable,
               const Options &options) {
  if (!seekable)
    return run_unseekable(stream, name, options, "'" + name + "' is a listing");
  const std::streampos start = stream.tellg();
  char head[8];
  stream.read(head, sizeof head);
  const bool elf = is_elf_input(
      std::string_view(head, static_cast<std::size_t>(stream.gcount())));
  stream.clear();
  if (elf) {
    // A file too large to hold is refused before it is read.
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg() - start;
    stream.clear();
    stream.seekg(start);
    std::string bytes;
    if (size > static_cast<std::streamoff>(kMaxHeldBytes)) {
      refuse_held(name, "ELF input");
      return kStatusRefused;
    }
    if (size > 0)
      bytes.reserve(static_cast<std::size_t>(size));
    return run_held_elf(stream, std::move(bytes), name, options);
  }
  stream.seekg(start);
  const bool objdump = is_objdump_text(stream);
  stream.clear();
  stream.seekg(start);
  if (objdump)
    return run_objdump(stream, "", true, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and '" + name +
                       "' is a listing");
  return run_listing(stream, name, options);
}

int run_standard_input(const Options &options) {
  StandardInputBuffer buffer;
  std::istream input(&buffer);
  // Input that begins like an ELF file (0x7f) or an archive ('!') used to be
  // told apart as a file, whose name the message gives.
  const int first = input.peek();
  const std::string listing_words =
      first == 0x7f || first == '!'
          ? "'" + std::string(kStandardInputName) + "' is a listing"
          : "standard input holds a listing";
  return run_unseekable(input, kStandardInputName, options, listing_words);
}

} // namespace

int run_input(const Options &options) {
  if (options.file == "-")
    return run_standard_input(options);

  const std::string &path = options.file;
  errno = 0;
  std::ifstream file(path);
  if (!file)
    return cannot_open(path, errno);
  // Opening a directory succeeds; reading it would not.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored))
    return cannot_open(path, EISDIR);
  const bool seekable = file.tellg() != std::streampos(-1);
  // The file stays open while the analysis runs.
  return run_stream(file, path, seekable, options);
}

} // namespace structure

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
#include <cstring>
#include <fcntl.h>
#include <streambuf>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace structure {

namespace {

/// The name that messages give standard input.
const char kStandardInputName[] = "<stdin>";

/// The input of the run in progress: every byte of it is read through this
/// buffer, which keeps the first read error. Set by `run_input`.
CheckedInput *run_source = nullptr;

/// Clears `run_source` when the run's input goes out of scope.
struct RunSourceReset {
  ~RunSourceReset() { run_source = nullptr; }
};

/// Closes a file descriptor when it goes out of scope.
struct FileDescriptor {
  int descriptor;
  explicit FileDescriptor(int descriptor) : descriptor(descriptor) {}
  ~FileDescriptor() { ::close(descriptor); }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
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
  if (read_failed(name))
    return kStatusRefused;
  if (is_elf_input(head))
    return run_held_elf(stream, std::move(head), name, options);
  PrefixedInput rest(std::move(head), source);
  std::istream input(&rest);
  std::string consumed;
  const bool objdump = is_objdump_text(input, &consumed);
  if (read_failed(name))
    return kStatusRefused;
  if (objdump)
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
  if (read_failed(name))
    return kStatusRefused;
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
  if (read_failed(name))
    return kStatusRefused;
  stream.seekg(start);
  if (objdump)
    return run_objdump(stream, "", true, name, options);
  if (!options.functions.empty())
    return usage_error("option '--function' needs objdump input, and '" + name +
                       "' is a listing");
  return run_listing(stream, name, options);
}

int run_standard_input(const Options &options) {
  CheckedInput buffer(0);
  run_source = &buffer;
  std::istream input(&buffer);
  const RunSourceReset reset;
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
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return cannot_open(path, errno);
  // The file stays open while the analysis runs.
  const FileDescriptor open_file(descriptor);
  // Opening a directory succeeds; reading it would not.
  struct stat status;
  if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
    return cannot_open(path, EISDIR);
  CheckedInput buffer(descriptor);
  run_source = &buffer;
  std::istream file(&buffer);
  const RunSourceReset reset;
  const bool seekable = file.tellg() != std::streampos(-1);
  return run_stream(file, path, seekable, options);
}

bool read_failed(const std::string &name) {
  if (run_source == nullptr || run_source->error() == 0)
    return false;
  run_error_line("structure: cannot read '" + name +
                 "': " + std::strerror(run_source->error()));
  return true;
}

bool hold_input(std::istream &stream, std::string *text,
                const std::string &name, const char *what) {
  const bool held = hold_rest(stream, text, kMaxHeldBytes);
  if (read_failed(name))
    return false;
  if (held)
    return true;
  refuse_held(name, what);
  return false;
}

} // namespace structure

// Opening the input and telling its format apart.
#include "Inputs.h"

#include "ElfReader.h"
#include "InputLimits.h"
#include "InputStreams.h"
#include "ListingReader.h"
#include "MappedFile.h"
#include "ObjdumpReader.h"
#include "RoutineSources.h"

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

int cannot_open(const std::string &path, int error_number,
                ReadContext &context) {
  const char *reason =
      error_number != 0 ? std::strerror(error_number) : "unknown error";
  return context.fail("structure: cannot open '" + path + "': " + reason);
}

/// Sets the read's checked source for the duration of a scope.
struct SourceInScope {
  SourceInScope(ReadContext &context, CheckedInput *source) : context(context) {
    context.source = source;
  }
  ~SourceInScope() { context.source = nullptr; }
  ReadContext &context;
};

/// The error line for an input of more than `kMaxHeldBytes` that must be
/// held whole.
int refuse_held(const std::string &name, const char *what,
                ReadContext &context) {
  return context.fail("structure: cannot read '" + name + "': more than " +
                      size_text(kMaxHeldBytes) + " of " + what +
                      " to hold in memory");
}

/// The usage error of `functions` on a listing; `listing_words` end it.
int functions_on_listing(const std::string &listing_words,
                         ReadContext &context) {
  return context.fail(
      "structure: " +
          printable_text("option '--function' needs objdump input, and " +
                         listing_words),
      kStatusUsage);
}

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
int read_held_elf(std::istream &stream, std::string head,
                  const std::string &name, ReadContext &context) {
  if (!hold_input(stream, &head, name, "ELF input", context))
    return kStatusRefused;
  return read_elf_routines(std::move(head), name, context);
}

/// Tells the formats apart in a stream that cannot be rewound and runs the
/// one it holds; what detection read is put back in front of the rest.
/// `listing_words` end the message for `--function` on a listing.
int read_unseekable(std::istream &stream, const std::string &name,
                    ReadContext &context, const std::string &listing_words) {
  std::string head(8, '\0');
  std::streambuf *source = stream.rdbuf();
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(
      0, source->sgetn(&head[0], static_cast<std::streamsize>(head.size())))));
  if (context.read_failed(name))
    return kStatusRefused;
  if (is_elf_input(head))
    return read_held_elf(stream, std::move(head), name, context);
  PrefixedInput rest(std::move(head), source);
  std::istream input(&rest);
  std::string consumed;
  const bool objdump = is_objdump_text(input, &consumed);
  if (context.read_failed(name))
    return kStatusRefused;
  if (objdump)
    return read_objdump_routines(input, consumed, false, name, context);
  if (!context.options.functions.empty())
    return functions_on_listing(listing_words, context);
  PrefixedInput listing(std::move(consumed), &rest);
  std::istream listing_input(&listing);
  return read_listing_routine(listing_input, name, context);
}

/// Tells the formats apart and runs the one that `stream` holds.
/// `descriptor` is the regular file that `stream` reads from its start, or
/// -1: an ELF file there is mapped instead of copied.
int read_stream(std::istream &stream, const std::string &name, bool seekable,
                ReadContext &context, int descriptor = -1) {
  if (!seekable)
    return read_unseekable(stream, name, context,
                           "'" + name + "' is a listing");
  const std::streampos start = stream.tellg();
  char head[8];
  stream.read(head, sizeof head);
  const bool elf = is_elf_input(
      std::string_view(head, static_cast<std::size_t>(stream.gcount())));
  stream.clear();
  if (context.read_failed(name))
    return kStatusRefused;
  if (elf) {
    // A file too large to hold is refused before it is read.
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg() - start;
    stream.clear();
    stream.seekg(start);
    std::string bytes;
    if (size > static_cast<std::streamoff>(kMaxHeldBytes)) {
      return refuse_held(name, "ELF input", context);
    }
    if (descriptor >= 0 && start == std::streampos(0) && size > 0)
      if (const auto mapped =
              MappedFile::map(descriptor, static_cast<std::size_t>(size),
                              printable_text("structure: cannot read '" + name +
                                             "': " + std::strerror(EIO)),
                              kStatusRefused))
        return read_mapped_elf_routines(*mapped, name, context);
    if (size > 0)
      bytes.reserve(static_cast<std::size_t>(size));
    return read_held_elf(stream, std::move(bytes), name, context);
  }
  stream.seekg(start);
  const bool objdump = is_objdump_text(stream);
  stream.clear();
  if (context.read_failed(name))
    return kStatusRefused;
  stream.seekg(start);
  if (objdump)
    return read_objdump_routines(stream, "", true, name, context);
  if (!context.options.functions.empty())
    return functions_on_listing("'" + name + "' is a listing", context);
  return read_listing_routine(stream, name, context);
}

int read_standard_input(ReadContext &context) {
  CheckedInput buffer(0);
  const SourceInScope in_scope(context, &buffer);
  std::istream input(&buffer);
  // Input that begins like an ELF file (0x7f) or an archive ('!') used to be
  // told apart as a file, whose name the message gives.
  const int first = input.peek();
  const std::string listing_words =
      first == 0x7f || first == '!'
          ? "'" + std::string(kStandardInputName) + "' is a listing"
          : "standard input holds a listing";
  return read_unseekable(input, kStandardInputName, context, listing_words);
}

} // namespace

int read_path(const std::string &path, ReadContext &context) {
  if (path == "-")
    return read_standard_input(context);

  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return cannot_open(path, errno, context);
  // The file stays open while the analysis runs.
  const FileDescriptor open_file(descriptor);
  // Opening a directory succeeds; reading it would not.
  struct stat status;
  if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
    return cannot_open(path, EISDIR, context);
  CheckedInput buffer(descriptor);
  const SourceInScope in_scope(context, &buffer);
  std::istream file(&buffer);
  const bool seekable = file.tellg() != std::streampos(-1);
  const bool regular = ::fstat(descriptor, &status) == 0 &&
                       S_ISREG(status.st_mode) && status.st_size > 0;
  return read_stream(file, path, seekable, context, regular ? descriptor : -1);
}

InputFormat file_format(const std::string &path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return InputFormat::Unknown;
  const FileDescriptor open_file(descriptor);
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    return InputFormat::Unknown;
  CheckedInput buffer(descriptor);
  std::istream file(&buffer);
  char head[8];
  file.read(head, sizeof head);
  const std::string_view begin(head, static_cast<std::size_t>(file.gcount()));
  file.clear();
  if (buffer.error() != 0)
    return InputFormat::Unknown;
  if (is_elf_input(begin))
    return begin.compare(0, 1, "!") == 0 ? InputFormat::ElfArchive
                                         : InputFormat::Elf;
  file.seekg(0);
  const bool objdump = is_objdump_text(file);
  if (buffer.error() != 0)
    return InputFormat::Unknown;
  return objdump ? InputFormat::Objdump : InputFormat::Listing;
}

int read_bytes(std::string bytes, const std::string &name,
               ReadContext &context) {
  if (is_elf_input(bytes))
    return read_elf_routines(std::move(bytes), name, context);
  HeldText text(std::move(bytes));
  std::istream stream(&text);
  return read_stream(stream, name, true, context);
}

bool ReadContext::read_failed(const std::string &name) {
  if (source == nullptr || source->error() == 0)
    return false;
  fail("structure: cannot read '" + name +
       "': " + std::strerror(source->error()));
  return true;
}

bool hold_input(std::istream &stream, std::string *text,
                const std::string &name, const char *what,
                ReadContext &context) {
  const bool held = hold_rest(stream, text, kMaxHeldBytes);
  if (context.read_failed(name))
    return false;
  if (held)
    return true;
  refuse_held(name, what, context);
  return false;
}

} // namespace structure

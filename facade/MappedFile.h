// A regular file mapped read-only into memory, so that a reader that holds
// a file whole reads it in place instead of a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace structure {

/// The first `size` bytes of a file mapped private and read-only. A page
/// that cannot be read any more (the file shrank while mapped, or the
/// device failed) does not end the process with SIGBUS: its error line goes
/// to standard error and the process exits with the read's status, since
/// the bytes the readers checked are gone.
class MappedFile {
public:
  /// Maps `size` bytes (more than 0) of `descriptor` from its start, with
  /// the `error_line` (no line end) and `status` that a failed page ends the
  /// process with; null when the mapping fails or too many files are mapped
  /// at once, and the file is then read into memory instead.
  static std::unique_ptr<MappedFile> map(int descriptor, std::size_t size,
                                         const std::string &error_line,
                                         int status);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  std::string_view bytes() const { return {data, size}; }

private:
  MappedFile(const char *data, std::size_t size, std::size_t slot)
      : data(data), size(size), slot(slot) {}

  const char *data;
  std::size_t size;
  std::size_t slot;
};

} // namespace structure

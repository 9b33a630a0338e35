// Mapped files and the SIGBUS handler that turns a page that cannot be
// read into the run's read error.
#include "MappedFile.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace structure {

namespace {

constexpr std::size_t kMaxLine = 4096;

/// The address range of one live mapping and the error line that a page
/// of it failing to read ends the run with. The handler reads the range
/// without locks, so it is atomic; the line is written before the range.
struct MappingSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  char line[kMaxLine];
  std::size_t line_size = 0;
};

/// A run maps one file at a time; a library caller may read a few at once.
constexpr std::size_t kSlots = 16;
MappingSlot slots[kSlots];
std::mutex slots_mutex;
/// Set by the first thread whose page failed.
std::atomic<bool> exiting{false};
/// The status the run ends with on a failed page.
volatile int refused_status = 1;
struct sigaction previous_action;

/// Passes a SIGBUS that no mapping of ours caused on to the handler that
/// was there before.
void pass_on(int signal, siginfo_t *info, void *context) {
  if (previous_action.sa_flags & SA_SIGINFO) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler == SIG_IGN)
    return;
  if (previous_action.sa_handler != SIG_DFL) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action: the faulting access repeats and ends the process.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
}

/// Ends the run with the mapping's read error when a page of it failed to
/// read: the bytes the readers checked are gone, and reading on would take
/// other bytes for them. Only async-signal-safe calls.
void on_bus_error(int signal, siginfo_t *info, void *context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappingSlot &slot : slots) {
    if (address < slot.begin.load() || address >= slot.end.load())
      continue;
    // One thread writes the line and ends the process; the others wait.
    if (exiting.exchange(true))
      for (;;)
        pause();
    std::size_t done = 0;
    while (done < slot.line_size) {
      const ssize_t wrote =
          write(STDERR_FILENO, slot.line + done, slot.line_size - done);
      if (wrote <= 0)
        break;
      done += static_cast<std::size_t>(wrote);
    }
    _exit(refused_status);
  }
  pass_on(signal, info, context);
}

/// Installs the handler once; false when it cannot be installed.
bool install_handler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  return installed;
}

} // namespace

std::unique_ptr<MappedFile> MappedFile::map(int descriptor, std::size_t size,
                                            const std::string &error_line,
                                            int status) {
  if (size == 0 || error_line.size() >= kMaxLine || !install_handler())
    return nullptr;
  const std::lock_guard<std::mutex> lock(slots_mutex);
  std::size_t free = kSlots;
  for (std::size_t i = 0; i < kSlots && free == kSlots; ++i)
    if (slots[i].end.load() == 0)
      free = i;
  if (free == kSlots)
    return nullptr;
  void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (data == MAP_FAILED)
    return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::memcpy(slots[free].line, error_line.data(), error_line.size());
  slots[free].line[error_line.size()] = '\n';
  slots[free].line_size = error_line.size() + 1;
  refused_status = status;
  slots[free].begin.store(begin);
  slots[free].end.store(begin + size);
  return std::unique_ptr<MappedFile>(
      new MappedFile(static_cast<const char *>(data), size, free));
}

MappedFile::~MappedFile() {
  const std::lock_guard<std::mutex> lock(slots_mutex);
  slots[slot].end.store(0);
  slots[slot].begin.store(0);
  munmap(const_cast<char *>(data), size);
}

} // namespace structure

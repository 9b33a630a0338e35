// Tests of the mapped input: the bytes read in place, and a file cut short
// while mapped, which ends the process with its read error, not SIGBUS.
#include "MappedFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace structure;

namespace {

/// A temporary file holding `text`, open for reading; removed at the end.
struct TemporaryFile {
  explicit TemporaryFile(const std::string &text) {
    char name[] = "/tmp/structure-mapped-XXXXXX";
    descriptor = mkstemp(name);
    path = name;
    EXPECT_EQ(write(descriptor, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  ~TemporaryFile() {
    close(descriptor);
    unlink(path.c_str());
  }
  int descriptor;
  std::string path;
};

TEST(MappedFile, ReadsTheBytesInPlace) {
  const std::string text(3 * 4096 + 17, 'x');
  TemporaryFile file(text);
  const auto mapped = MappedFile::map(file.descriptor, text.size(), "e", 1);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->bytes(), text);
  EXPECT_EQ(MappedFile::map(file.descriptor, 0, "e", 1), nullptr);
}

TEST(MappedFile, FileCutShortEndsWithTheReadError) {
  const std::string text(4 * 4096, 'y');
  TemporaryFile file(text);
  const auto mapped = MappedFile::map(file.descriptor, text.size(),
                                      "structure: cannot read 'f': gone", 1);
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(ftruncate(file.descriptor, 0), 0);
  int error_pipe[2];
  ASSERT_EQ(pipe(error_pipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(error_pipe[1], STDERR_FILENO);
    // The page is gone: this read faults.
    volatile char byte = mapped->bytes()[3 * 4096];
    (void)byte;
    _exit(0);
  }
  close(error_pipe[1]);
  std::string written;
  char block[256];
  ssize_t got;
  while ((got = read(error_pipe[0], block, sizeof block)) > 0)
    written.append(block, static_cast<std::size_t>(got));
  close(error_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(written, "structure: cannot read 'f': gone\n");
}

} // namespace

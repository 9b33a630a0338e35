// Runs Graphviz's `dot` over DOT text, for tests that check that a document
// draws without a complaint. Tests skip themselves when `dot` is missing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace graphviz_test {

/// Whether the `dot` program can be run.
inline bool dot_available() {
  static const bool available = std::system("dot -V >/dev/null 2>&1") == 0;
  return available;
}

/// Draws `document` with `dot -TFORMAT` (say "svg" or "png") and returns
/// what went wrong: empty when dot ended with status 0, wrote nothing on
/// standard error and produced some output; otherwise dot's messages and
/// status. The drawing goes to `*drawing` when given.
inline std::string dot_complaints(const std::string &document,
                                  const std::string &format,
                                  std::string *drawing = nullptr) {
  char dir_template[] = "/tmp/structure-dot-XXXXXX";
  const char *dir = mkdtemp(dir_template);
  if (dir == nullptr)
    return "cannot make a temporary folder";
  const std::string base = dir;
  {
    std::ofstream out(base + "/in.dot", std::ios::binary);
    out << document;
  }
  const std::string command = "dot -T" + format + " '" + base +
                              "/in.dot' -o '" + base + "/out' 2>'" + base +
                              "/err'";
  const int status = std::system(command.c_str());
  std::ifstream err_file(base + "/err", std::ios::binary);
  std::string messages((std::istreambuf_iterator<char>(err_file)),
                       std::istreambuf_iterator<char>());
  std::ifstream out_file(base + "/out", std::ios::binary);
  const std::string output((std::istreambuf_iterator<char>(out_file)),
                           std::istreambuf_iterator<char>());
  const bool drew = !output.empty();
  if (drawing != nullptr)
    *drawing = output;
  std::system(("rm -rf '" + base + "'").c_str());
  if (status == 0 && messages.empty() && drew)
    return std::string();
  return "dot -T" + format + " status " + std::to_string(status) +
         (drew ? "" : ", no output") + ": " + messages;
}

} // namespace graphviz_test

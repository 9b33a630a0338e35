// structured_seeds: writes the byte code of fuzz_structured (FuzzSupport.h)
// for each listing named on the command line, so that the structured fuzzer
// starts from the shapes of the examples and the golden cases.
//
//   structured_seeds OUTPUT_DIR LISTING...
//
// A listing that the reader refuses, or that has more body lines than the
// byte code holds, is skipped with a note on standard error.
#include "FuzzSupport.h"
#include "ListingReader.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace structure;

namespace {

/// The body lines of an accepted listing, without their line ends.
std::vector<std::string> body_lines(std::istream &stream) {
  std::vector<std::string> lines;
  std::string line;
  bool in_body = false;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!in_body) {
      in_body = !line.empty() && line[0] == '_';
      continue;
    }
    if (line.empty())
      break;
    lines.push_back(line);
  }
  return lines;
}

int jump_index(const std::string &mnemonic) {
  for (unsigned i = 0; i < fuzz::kJumpCount; ++i)
    if (mnemonic == fuzz::kJumpMnemonics[i])
      return static_cast<int>(i);
  return -1;
}

/// The byte code of `lines`, or empty when they do not fit it.
std::string encode(const std::vector<std::string> &lines) {
  if (lines.empty() || lines.size() > fuzz::kMaxLines)
    return std::string();
  std::map<std::string, std::size_t> line_of_address;
  for (std::size_t i = 0; i < lines.size(); ++i)
    line_of_address[lines[i].substr(2, lines[i].find(':') - 2)] = i;
  std::string code;
  for (const std::string &line : lines) {
    const std::string mnemonic = line.substr(12, line.find(' ', 12) - 12);
    const int jump = jump_index(mnemonic);
    if (jump < 0) {
      code += std::string(fuzz::kBytesPerLine, '\0');
      continue;
    }
    code += '\1';
    code += static_cast<char>(jump);
    code += static_cast<char>(line_of_address.at(line.substr(24)));
  }
  return code;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: structured_seeds OUTPUT_DIR LISTING...\n";
    return 2;
  }
  const std::string output = argv[1];
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    std::ifstream file(path);
    std::unique_ptr<ir::ControlFlowGraph> graph(read_listing(file));
    if (!graph) {
      std::cerr << "skipped (refused): " << path << "\n";
      continue;
    }
    file.clear();
    file.seekg(0);
    const std::string code = encode(body_lines(file));
    if (code.empty()) {
      std::cerr << "skipped (too long): " << path << "\n";
      continue;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::ofstream seed(output + "/" + name + ".seed", std::ios::binary);
    seed << code;
    if (!seed) {
      std::cerr << "structured_seeds: cannot write into '" << output << "'\n";
      return 1;
    }
    ++written;
  }
  std::cerr << "structured_seeds: " << written << " seeds\n";
  return 0;
}

// Writes, for each routine the ELF reader finds in a file, its start, the
// end of its bytes and its name, one routine a line ("START END NAME", the
// addresses in hexadecimal): what the discovery checks compare with the
// symbol tables and the FDEs, and what times the reading of a file's
// structure without decoding its routines.
//
//   routine_bounds FILE
#include "ElfReader.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

using namespace structure;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: routine_bounds FILE\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "routine_bounds: cannot open '" << argv[1] << "'\n";
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(file)),
                    std::istreambuf_iterator<char>());
  ElfReader reader(std::move(bytes));
  if (!reader.open()) {
    std::cerr << "routine_bounds: '" << argv[1] << "': " << reader.error()
              << "\n";
    return 1;
  }
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < reader.routine_count(); ++i) {
    std::snprintf(line, sizeof line, "%llx %llx ",
                  static_cast<unsigned long long>(reader.routine_address(i)),
                  static_cast<unsigned long long>(reader.routine_end(i)));
    text += line;
    text += reader.routine_name(i);
    text += '\n';
  }
  std::cout << text;
  return 0;
}

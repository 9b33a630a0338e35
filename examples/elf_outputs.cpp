// An example of the library's entry in use: reads an ELF file or archive
// (or objdump text, or a listing) and writes what the tool writes for it.
//
//   elf_outputs --code FILE   as `structure --code FILE`
//   elf_outputs --json FILE   as `structure --json FILE`
//
// The code view or the JSON document goes to standard output, each
// routine's heading and three reports to standard error, byte for byte as
// the tool writes them; the exit status is the tool's.
//
// Build it against an installed copy of structure:
//
//   find_package(structure CONFIG REQUIRED)
//   target_link_libraries(elf_outputs PRIVATE structure::facade)
//
// or without CMake:
//
//   flags=$(pkg-config --cflags --libs --static structure)
//   c++ -std=c++17 elf_outputs.cpp $flags
#include <structure/JsonReport.h>
#include <structure/Structure.h>

#include <iostream>
#include <memory>
#include <string>

int main(int argc, char **argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "--code" && mode != "--json") {
    std::cerr << "usage: elf_outputs --code|--json FILE\n";
    return 2;
  }
  const std::string path = argv[2];
  // The defaults read as the tool does for --code and --json.
  structure::ReadOptions options;
  std::unique_ptr<structure::JsonReport> json;
  if (mode == "--json")
    json = std::make_unique<structure::JsonReport>(std::cout, path);

  const structure::ReadResult result = structure::read_routines(
      path, options, [&](std::shared_ptr<structure::AnalysedRoutine> routine) {
        if (json)
          json->add_routine(routine->outcome());
        else
          structure::write_code(std::cout, *routine);
        std::cerr << routine->reports;
      });
  if (!result.error.empty())
    std::cerr << result.error << "\n";
  if (json)
    json->finish(result.error);
  std::cout.flush();
  return result.status;
}

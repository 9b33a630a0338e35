// An example of the structure library in use: reads a listing, runs the
// structural analysis and walks the region tree it recovered.
//
//   region_tree LISTING
//
// writes the tree to standard output, one node a line, each level indented
// by two spaces: a region as its kind and name, a block as its label and the
// addresses of its first and last instruction. The analysis's own three
// reports are collected in a string and written only when asked for with
// `--reports`, to show where they go.
//
// Build it against an installed copy of structure:
//
//   find_package(structure CONFIG REQUIRED)
//   target_link_libraries(region_tree PRIVATE structure::analysis
//                                             structure::readers)
#include <structure/ListingReader.h>
#include <structure/StructuralAnalysis.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace structure;

namespace {

const char *kind_name(int region_type) {
  switch (region_type) {
  case analysis::Block:
    return "sequence";
  case analysis::IfThen:
    return "if-then";
  case analysis::IfThenElse:
    return "if-then-else";
  case analysis::Case:
    return "case";
  case analysis::SelfLoop:
    return "self loop";
  case analysis::NaturalLoop:
    return "natural loop";
  }
  return "region";
}

/// One line for `node` at `depth`.
void write_node(const analysis::RegionNode &node, int depth,
                const BlockSpanTable &spans) {
  std::cout << std::string(2 * depth, ' ');
  const std::string &label = node.block->label;
  if (node.is_region) {
    std::cout << kind_name(node.region_type) << ' ' << label << '\n';
    return;
  }
  std::cout << label;
  const uint32_t id = node.block->id;
  if (id < spans.size() && spans[id].instruction_count > 0)
    std::cout << ' ' << spans[id].first_address << '-'
              << spans[id].last_address;
  std::cout << '\n';
}

/// Writes the tree under `root` in pre-order, members in `children` order.
/// Region trees can be as deep as the routine is long, so the walk keeps
/// its own stack instead of recursing.
void write_tree(const analysis::RegionNode &root, const BlockSpanTable &spans) {
  std::vector<std::pair<const analysis::RegionNode *, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    write_node(*node, depth, spans);
    for (auto child = node->children.rbegin(); child != node->children.rend();
         ++child)
      stack.emplace_back(*child, depth + 1);
  }
}

} // namespace

int main(int argc, char **argv) {
  const bool with_reports = argc == 3 && std::string(argv[1]) == "--reports";
  if (argc != 2 && !with_reports) {
    std::cerr << "usage: region_tree [--reports] LISTING\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  std::ifstream file(path);
  if (!file) {
    std::cerr << "region_tree: cannot open '" << path << "'\n";
    return 1;
  }

  // The reader hands over a graph that the caller owns; the spans say where
  // each block lies in the listing.
  ListingError error;
  BlockSpanTable spans;
  std::unique_ptr<ir::ControlFlowGraph> graph(
      read_listing(file, &error, &spans));
  if (!graph) {
    std::cerr << format_listing_error(path, error) << '\n';
    return 1;
  }

  // The analysis writes its reports to the stream it is given (standard
  // error unless told otherwise) and leaves the region tree behind.
  std::ostringstream reports;
  analysis::StructuralAnalysis structural(graph.get());
  structural.report_stream = &reports;
  if (!structural.run()) {
    std::cerr << "region_tree: the analysis could not progress\n";
    return 3;
  }

  write_tree(*structural.root(), spans);
  if (with_reports)
    std::cout << '\n' << reports.str();
  return 0;
}

// DOT output of a control-flow graph: the document's structure comes from
// `write_dot`, the attribute text of every node and edge from a replaceable
// `BasicBlock::DotFormatter`. Nodes are named by block-list position, so the
// text never depends on addresses.
#include "BlockIdHash.h"
#include "ControlFlowGraph.h"

namespace structure {

namespace ir {

BasicBlock::DotFormatter::~DotFormatter() = default;

std::string
BasicBlock::DotFormatter::entry_attributes(const BasicBlock &block) const {
  return "[shape=Mdiamond,label=\"" + escape_quoted_text(block.label) + "\"]";
}

std::string
BasicBlock::DotFormatter::exit_attributes(const BasicBlock &block) const {
  return "[shape=Msquare,label=\"" + escape_quoted_text(block.label) + "\"]";
}

std::string BasicBlock::DotFormatter::edge_attributes(const Edge &edge) const {
  // The type is a plain integer that may hold any value, so no switch.
  if (edge.type == Edge::Branch)
    return "[color=blue]";
  if (edge.type == Edge::Invalid)
    return "[style=dotted]";
  return std::string();
}

std::string
BasicBlock::DotFormatter::block_attributes(const BasicBlock &block) const {
  std::string text =
      "[shape=record,label=\"{" + escape_record_text(block.label);
  for (const Instruction *instruction : block.instructions)
    text += " | " + escape_record_text(instruction->to_string());
  return text + "}\"]";
}

std::string escape_record_text(const std::string &text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '{':
      escaped += '[';
      break;
    case '}':
      escaped += ']';
      break;
    case '"':
    case '|':
    case '<':
    case '>':
    case '\\':
      escaped += '\\';
      escaped += c;
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

std::string escape_quoted_text(const std::string &text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::ostream &
ControlFlowGraph::write_dot(std::ostream &stream,
                            const BasicBlock::DotFormatter &formatter) const {
  BlockIdentityMap<size_t> number;
  size_t position = 0;
  for (ConstBlockHandle block = blocks_begin(); block != blocks_end();
       ++block, ++position)
    number[block] = position;
  number[entry_block()] = 0;
  number[exit_block()] = 1;

  // Numbers go through std::to_string so that the stream's format flags
  // (say std::hex) cannot change the node names.
  stream << "digraph {\n"
         << "  // basic blocks\n\n";
  stream << "  bb_0 " << formatter.entry_attributes(*entry_block()) << ";\n";
  stream << "  bb_1 " << formatter.exit_attributes(*exit_block()) << ";\n";
  position = 0;
  for (ConstBlockHandle block = blocks_begin(); block != blocks_end();
       ++block, ++position) {
    if (block == entry_block() || block == exit_block())
      continue;
    stream << "  bb_" << std::to_string(position) << " "
           << formatter.block_attributes(*block) << ";\n";
  }
  stream << "\n\n  // edges\n\n";
  for (const Edge &edge : edge_list)
    stream << "  bb_" << std::to_string(number.at(edge.head)) << " -> bb_"
           << std::to_string(number.at(edge.tail)) << " "
           << formatter.edge_attributes(edge) << ";\n";
  stream << "}\n";
  return stream;
}

std::ostream &ControlFlowGraph::write_dot(std::ostream &stream) const {
  return write_dot(stream, BasicBlock::DotFormatter());
}

} // namespace ir

} // namespace structure

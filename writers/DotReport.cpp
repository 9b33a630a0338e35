// Writes one routine's DOT graph: the region tree as nested clusters with
// the blocks inside, then the edges. The cluster walk uses an explicit
// stack, and indentation stops growing after a few levels, so the output of
// a deep region tree stays linear in its size.
#include "DotReport.h"

#include "PrintableText.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace structure {

using analysis::RegionNode;

namespace {

constexpr int kMaxIndentLevel = 8;

std::string indent(int depth) {
  const int level = depth < kMaxIndentLevel ? depth : kMaxIndentLevel;
  return std::string(2 * static_cast<std::size_t>(level + 1), ' ');
}

/// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 when
/// none starts there.
std::size_t utf8_sequence_length(const std::string &text, std::size_t at) {
  const auto byte = [&text](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  auto continues = [&](std::size_t i, unsigned low = 0x80,
                       unsigned high = 0xBF) {
    return byte(at + i) >= low && byte(at + i) <= high;
  };
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

/// `text` for a quoted DOT string that Graphviz reads as it is and shows
/// as written: control characters become the text \xNN (as in the tool's
/// error messages), bytes that are not UTF-8 become U+FFFD, and quotes and
/// backslashes are escaped.
std::string dot_text(const std::string &text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) {
      shown += printable_text(std::string_view(&text[at], 1));
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      shown += "\xEF\xBF\xBD"; // U+FFFD
      ++at;
      continue;
    }
    shown.append(text, at, length);
    at += length;
  }
  return ir::escape_quoted_text(shown);
}

std::string quoted(const std::string &text) {
  return "\"" + dot_text(text) + "\"";
}

/// Colour of a region's frame: sequences recede, branches and loops stand
/// out, each family in its own colour.
const char *region_colour(int region_type) {
  switch (region_type) {
  case analysis::Block:
    return "gray60";
  case analysis::IfThen:
  case analysis::IfThenElse:
    return "darkgreen";
  case analysis::Case:
    return "darkorange3";
  case analysis::SelfLoop:
  case analysis::NaturalLoop:
    return "purple";
  }
  return "black";
}

bool is_loop(int region_type) {
  return region_type == analysis::SelfLoop ||
         region_type == analysis::NaturalLoop;
}

/// "B3\n00401005 - 00401008": the label, then the address range (one
/// address for a single instruction, none for entry and exit).
std::string block_label(const RoutineOutcome &outcome,
                        const ir::BasicBlock &block) {
  const BlockSpan &span = span_of(outcome, block.id);
  std::string text = dot_text(block.label);
  if (span.first_address.empty())
    return text;
  text += "\\n" + dot_text(span.first_address);
  if (span.last_address != span.first_address)
    text += " - " + dot_text(span.last_address);
  return text;
}

class DotWriter {
public:
  DotWriter(std::ostream &stream, const RoutineOutcome &outcome)
      : stream(stream), outcome(outcome) {}

  void write() {
    std::unique_ptr<RoutineFacts> facts;
    std::size_t blocks = 0;
    if (outcome.graph != nullptr) {
      facts = std::make_unique<RoutineFacts>(outcome);
      for (const ir::BasicBlock &block : outcome.graph->block_list)
        blocks += facts->is_routine_block(block);
    }
    compact = blocks > kCompactDotBlocks;
    out << "digraph " << quoted(graph_name()) << " {\n";
    write_graph_label(blocks);
    // Cairo's bitmaps end at 32767 pixels: a larger drawing is scaled down
    // to at most 300 inches (28800 pixels at the default 96 dpi) rather than
    // with a warning. Smaller drawings keep their size.
    out << "  graph [size=\"300,300\"];\n";
    if (compact)
      out << "  graph [nodesep=0.1, ranksep=0.2];\n"
             "  node [shape=box, fontname=\"monospace\", fontsize=8, "
             "width=0.2, height=0.1, margin=0.02];\n"
             "  edge [arrowsize=0.4];\n";
    else
      out << "  node [shape=box, fontname=\"monospace\"];\n";
    if (facts) {
      block_nodes(*facts);
      edges(*facts);
    }
    out << "}\n";
    flush();
  }

private:
  std::ostream &stream;
  /// The text not yet handed to `stream`, which gets it in large pieces.
  std::ostringstream out;
  const RoutineOutcome &outcome;
  std::vector<bool> written;
  /// Whether the graph is drawn compact: its nodes show their labels alone.
  bool compact = false;

  void flush() {
    const std::string text = out.str();
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.str(std::string());
  }
  void flush_now_and_then() {
    if (out.tellp() > std::streamoff(1) << 16)
      flush();
  }

  std::string graph_name() const {
    return outcome.has_name ? outcome.name : std::string("routine");
  }

  void write_graph_label(std::size_t blocks) {
    std::string label;
    if (outcome.has_name)
      label = dot_text("<" + outcome.name + "> " +
                       address_form(outcome.address_text));
    if (compact)
      label += std::string(label.empty() ? "" : "\\n") +
               "drawn compact: " + std::to_string(blocks) +
               " blocks, labels without addresses";
    if (outcome.status != OutcomeStatus::Reported) {
      if (!label.empty())
        label += "\\n";
      label += dot_text(std::string(status_name(outcome.status)) + ": " +
                        outcome.error);
    }
    if (!label.empty())
      out << "  label=\"" << label << "\";\n  labelloc=t;\n";
  }

  void block_node(const RoutineFacts &facts, const ir::BasicBlock &block,
                  int depth) {
    if (block.id >= written.size())
      written.resize(block.id + 1, false);
    written[block.id] = true;
    out << indent(depth) << 'b' << std::to_string(block.id) << " [label=\""
        << (compact ? dot_text(block.label) : block_label(outcome, block))
        << '"';
    if (block.id == outcome.graph->entry_block()->id ||
        block.id == outcome.graph->exit_block()->id)
      out << ", shape=oval";
    if (!facts.on_outline(block))
      out << ", style=filled, fillcolor=gray90, color=gray60, "
             "fontcolor=gray45";
    out << "];\n";
    flush_now_and_then();
  }

  /// The clusters of every tree in pre-order with their leaf blocks inside,
  /// each fragment's tree inside a cluster of its own, then every block no
  /// tree holds, in block-list order.
  void block_nodes(const RoutineFacts &facts) {
    struct Item {
      const RegionNode *node; // null: close a cluster
      int depth;
      const analysis::Fragment *fragment = nullptr; // open its cluster
    };
    std::vector<Item> stack;
    const std::vector<const RegionNode *> &roots = facts.roots();
    for (std::size_t i = roots.size(); i > 1; --i) {
      // roots[i - 1] is the root of fragment i - 2.
      stack.push_back({nullptr, 0});
      stack.push_back({roots[i - 1], 1});
      stack.push_back({nullptr, 0, &outcome.analysis->all_fragments()[i - 2]});
    }
    if (!roots.empty())
      stack.push_back({roots.front(), 0});
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      if (item.fragment != nullptr) {
        open_fragment_cluster(*item.fragment);
        continue;
      }
      if (item.node == nullptr) {
        out << indent(item.depth) << "}\n";
        continue;
      }
      const RegionNode *node = item.node;
      if (!node->is_region) {
        block_node(facts, *node->block, item.depth);
        continue;
      }
      open_cluster(node, item.depth);
      stack.push_back({nullptr, item.depth});
      for (auto child = node->children.rbegin(); child != node->children.rend();
           ++child)
        stack.push_back({*child, item.depth + 1});
    }
    for (const ir::BasicBlock &block : outcome.graph->block_list)
      if (facts.is_routine_block(block) &&
          !(block.id < written.size() && written[block.id]))
        block_node(facts, block, 0);
  }

  void open_fragment_cluster(const analysis::Fragment &fragment) {
    const std::string at = indent(0);
    out << at << "subgraph cluster_f" << std::to_string(node_id(fragment.entry))
        << " {\n"
        << at << "  label=\"Fragment " << dot_text(fragment.entry->block->label)
        << "\";\n"
        << at << "  color=gray40; fontcolor=gray40; style=dashed;\n";
  }

  void open_cluster(const RegionNode *region, int depth) {
    const std::string at = indent(depth);
    const char *colour = region_colour(region->region_type);
    out << at << "subgraph cluster_r" << std::to_string(node_id(region))
        << " {\n"
        << at << "  label=\"" << region_kind_name(region->region_type) << ' '
        << dot_text(region->block->label) << "\";\n"
        << at << "  color=" << colour << "; fontcolor=" << colour << "; style="
        << (is_loop(region->region_type) ? "\"rounded,bold\"" : "rounded")
        << ";\n";
  }

  void edges(const RoutineFacts &facts) {
    std::size_t index = 0;
    for (const ir::Edge &edge : outcome.graph->edge_list) {
      out << "  b" << std::to_string(edge.head->id) << " -> b"
          << std::to_string(edge.tail->id)
          << edge_attributes(edge, facts, index) << ";\n";
      flush_now_and_then();
      ++index;
    }
  }

  static std::string edge_attributes(const ir::Edge &edge,
                                     const RoutineFacts &facts,
                                     std::size_t index) {
    if (facts.unstructured_edges()[index])
      return " [color=red, style=dashed, penwidth=2]";
    if (edge.type == ir::Edge::Branch)
      return " [color=blue]";
    if (edge.type == ir::Edge::FallThrough)
      return "";
    return " [style=dotted]";
  }
};

} // namespace

void write_dot_report(std::ostream &out, const RoutineOutcome &outcome) {
  DotWriter(out, outcome).write();
}

} // namespace structure

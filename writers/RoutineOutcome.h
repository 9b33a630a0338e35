// One routine's result as the structured writers (DOT, JSON) see it, and the
// facts about it that both draw from.
//
// A `RoutineOutcome` bundles what the run has at the end of one routine: the
// graph the reader built (none when it refused the routine), where each
// block lies in the input, and the finished analysis. The outline decides
// which members of a region it shows and in what order; `RoutineFacts`
// repeats those decisions without printing, so that the writers show
// exactly the blocks the text outline shows. Flow order lists a region's
// members the way control passes through them.
#pragma once

#include "CodeView.h"
#include "ControlFlowGraph.h"
#include "Routine.h"
#include "StructuralAnalysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace structure {

/// How a routine ended.
enum class OutcomeStatus {
  /// The analysis finished and the reports were written.
  Reported,
  /// The reader refused the routine; there is no graph.
  Refused,
  /// The analysis could not progress; the graph exists, no reports do.
  Stuck,
};

/// What the writers need of one routine. Pointers stay owned by the run.
struct RoutineOutcome {
  /// Objdump input: the routine's name and start address text. A listing
  /// has neither.
  bool has_name = false;
  std::string name;
  uint64_t address = 0;
  std::string address_text;
  /// The name as the input writes it (`name` is demangled with
  /// `--demangle`), and the archive member the routine comes from (empty
  /// outside an archive).
  std::string input_name;
  std::string member;
  OutcomeStatus status = OutcomeStatus::Reported;
  /// The refused or stuck routine's one error line, without its line end.
  std::string error;
  /// The routine's graph; null when refused.
  const ir::ControlFlowGraph *graph = nullptr;
  /// The span of every block of `graph`; may be null or short.
  const BlockSpanTable *spans = nullptr;
  /// The analysis after its run; null when refused.
  const analysis::StructuralAnalysis *analysis = nullptr;
  /// The routine's code view, when the run built one (a reported routine
  /// with `--code` or `--json`); else null.
  const analysis::CodeProgram *code = nullptr;
  /// What the routine's instructions say, for the code view's text; may be
  /// null.
  const class InstructionFacts *facts = nullptr;
  /// The routine's instructions (objdump and ELF input); null for a
  /// listing.
  const std::vector<RoutineInstruction> *instructions = nullptr;
};

/// The indirect jumps of `instructions` left unresolved: jumps through a
/// register or memory whose targets no jump table gave, in address order.
std::vector<const RoutineInstruction *>
unresolved_jumps(const std::vector<RoutineInstruction> &instructions);

/// A routine's start address in the form the input writes its instruction
/// addresses, which every structured output writes every address in:
/// leading zeros dropped (objdump's heading `0000000000001340` reads
/// `1340`, as its instruction at that address does); a text that is not all
/// hexadecimal digits, and an empty one, stay as they are.
std::string address_form(const std::string &text);
/// `address` in that form: lowercase hexadecimal digits.
std::string hex_address(uint64_t address);

/// "reported", "refused" or "stuck".
const char *status_name(OutcomeStatus status);

/// The region tree report's kind name without padding ("Block", "IfThen",
/// "IfThenElse", "Case", "SelfLoop", "NaturalLoop"); "" for any other value.
const char *region_kind_name(int region_type);

/// The span of block `id`, or an empty span when the table has none.
const BlockSpan &span_of(const RoutineOutcome &outcome, uint32_t id);

/// The members of `region` as the outline shows them: `entry` is the first
/// child bearing the region's label, `others` the children with another
/// label in `children` order. Later children with the region's label are
/// in neither (the outline does not show them).
struct OutlineMembers {
  const analysis::RegionNode *entry = nullptr;
  std::vector<const analysis::RegionNode *> others;
};
OutlineMembers outline_members(const analysis::RegionNode *region);

/// The id that names `node` in the writers' output: a leaf's block id, or
/// the id of the block a region's collapse added.
inline uint32_t node_id(const analysis::RegionNode *node) {
  return node->block->id;
}

/// Facts derived once per routine, indexed by block id (ids below the
/// graph's next id).
class RoutineFacts {
public:
  /// `outcome` must have a graph; its analysis may be null.
  explicit RoutineFacts(const RoutineOutcome &outcome);

  /// The roots of the trees the outline prints, in report order: the
  /// routine's root region, then the root of each fragment, when the
  /// analysis finished; nothing otherwise.
  const std::vector<const analysis::RegionNode *> &roots() const {
    return root_list;
  }
  /// Whether `block` came from the reader (not a region's own block).
  bool is_routine_block(const ir::BasicBlock &block) const;
  /// Whether the outline writes a line for `block`.
  bool on_outline(const ir::BasicBlock &block) const;
  /// Per edge in edge-list order: whether it was given up as unstructured.
  /// Each recorded branch marks one edge between its two blocks.
  const std::vector<bool> &unstructured_edges() const { return unstructured; }

private:
  std::vector<const analysis::RegionNode *> root_list;
  std::vector<bool> region_block;
  std::vector<bool> outlined;
  std::vector<bool> unstructured;

  void mark_outline(const analysis::RegionNode *root);
  void mark_unstructured(const RoutineOutcome &outcome);
};

/// Every region in the tree under `root`, `root` included, in the region
/// tree report's order: pre-order, children in list order.
std::vector<const analysis::RegionNode *>
regions_in_report_order(const analysis::RegionNode *root);

/// The members of `region` that the outline shows, in the order control
/// flows through them: the outline's entry member first, then each member
/// after every member with an edge to it inside the region (edges into the
/// entry member, which close loops, are ignored); among members that are
/// ready at once, the one whose first block has the lowest id. Should a
/// cycle remain, the lowest such member not yet placed goes next. Edges are
/// the region graph's as they stood when the region was formed.
std::vector<const analysis::RegionNode *>
flow_order(const analysis::RegionNode *region);

} // namespace structure

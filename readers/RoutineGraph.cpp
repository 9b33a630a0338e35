// Builds the control-flow graph of a decoded routine: finds the leaders,
// makes one block per leader in address order, then adds the edges in a fixed
// order (entry edge, each block's jump or exit edge, each block's
// fall-through), because the structural analysis depends on that order.
#include "Routine.h"

#include <algorithm>
#include <memory>

namespace structure {

namespace {

constexpr std::size_t kNoInstruction = static_cast<std::size_t>(-1);

/// The index of the instruction that a jump to `target` enters, or
/// kNoInstruction when the target is not inside the routine. A target that
/// falls strictly between two consecutive instructions enters the first of
/// them: code jumps over a prefix byte that way, and the instruction without
/// the prefix is the one that runs.
std::size_t instruction_entered(const std::vector<uint64_t> &addresses,
                                uint64_t target) {
  auto at = std::lower_bound(addresses.begin(), addresses.end(), target);
  if (at == addresses.end())
    return kNoInstruction;
  std::size_t index = static_cast<std::size_t>(at - addresses.begin());
  if (*at == target)
    return index;
  return index == 0 ? kNoInstruction : index - 1;
}

/// The index of the instruction at exactly `target`, or kNoInstruction.
/// Jump table entries must name an instruction start.
std::size_t instruction_at(const std::vector<uint64_t> &addresses,
                           uint64_t target) {
  auto at = std::lower_bound(addresses.begin(), addresses.end(), target);
  if (at == addresses.end() || *at != target)
    return kNoInstruction;
  return static_cast<std::size_t>(at - addresses.begin());
}

bool is_jump(const RoutineInstruction &instruction) {
  return instruction.kind == RoutineInstruction::Jump ||
         instruction.kind == RoutineInstruction::ConditionalJump;
}

/// Control cannot reach the next instruction from `instruction`.
bool ends_flow(const RoutineInstruction &instruction) {
  return instruction.kind == RoutineInstruction::Jump ||
         instruction.kind == RoutineInstruction::Exit;
}

/// What the routine's instructions decide about its blocks: the leaders,
/// and for every jump the instructions it enters inside the routine
/// (kNoInstruction for a target outside it), in edge order.
struct Layout {
  std::vector<char> is_leader;
  /// Per instruction index, the entered instruction indices of its jump.
  std::vector<std::vector<std::size_t>> entered;
};

Layout lay_out(const Routine &routine) {
  const std::vector<RoutineInstruction> &code = routine.instructions;
  std::vector<uint64_t> addresses;
  addresses.reserve(code.size());
  for (const RoutineInstruction &instruction : code)
    addresses.push_back(instruction.address);

  Layout layout;
  layout.is_leader.assign(code.size(), 0);
  layout.entered.resize(code.size());
  layout.is_leader[0] = 1;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const RoutineInstruction &instruction = code[i];
    if (is_jump(instruction) || instruction.kind == RoutineInstruction::Exit) {
      if (i + 1 < code.size())
        layout.is_leader[i + 1] = 1;
    }
    if (!is_jump(instruction))
      continue;
    std::vector<std::size_t> &entered = layout.entered[i];
    if (!instruction.table_targets.empty()) {
      for (uint64_t target : instruction.table_targets)
        entered.push_back(instruction_at(addresses, target));
    } else if (instruction.has_target) {
      entered.push_back(instruction_entered(addresses, instruction.target));
    } else {
      entered.push_back(kNoInstruction);
    }
    for (std::size_t target : entered)
      if (target != kNoInstruction)
        layout.is_leader[target] = 1;
  }
  return layout;
}

} // namespace

std::unique_ptr<ir::ControlFlowGraph>
build_routine_graph(const Routine &routine, BlockSpanTable *spans) {
  const std::vector<RoutineInstruction> &code = routine.instructions;
  if (code.empty())
    return nullptr;
  const Layout layout = lay_out(routine);
  auto graph = std::make_unique<ir::ControlFlowGraph>();

  // One block per leader; `block_of` maps an instruction to its block, and
  // `last_of` gives each block's last instruction.
  std::vector<ir::BlockHandle> blocks;
  std::vector<std::size_t> block_of(code.size());
  std::vector<std::size_t> last_of;
  ir::BasicBlock template_block("", 0, {});
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (layout.is_leader[i]) {
      template_block.label = "B" + std::to_string(blocks.size() + 1);
      template_block.id = graph->allocate_id();
      blocks.push_back(graph->add_block(template_block));
      last_of.push_back(i);
    }
    block_of[i] = blocks.size() - 1;
    last_of.back() = i;
  }

  if (spans) {
    spans->assign(blocks.back()->id + 1, BlockSpan());
    std::size_t first = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      BlockSpan &span = (*spans)[blocks[b]->id];
      span.first_address = code[first].address_text;
      span.last_address = code[last_of[b]].address_text;
      span.instruction_count = last_of[b] - first + 1;
      first = last_of[b] + 1;
    }
  }

  const ir::BlockHandle exit = graph->exit_block();
  graph->add_edge(
      ir::Edge(graph->entry_block(), blocks.front(), ir::Edge::FallThrough));

  // The edge of each block's last instruction; a jump table adds one edge
  // per distinct destination, in table order.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::size_t last = last_of[b];
    const RoutineInstruction &instruction = code[last];
    if (instruction.kind == RoutineInstruction::Exit) {
      graph->add_edge(ir::Edge(blocks[b], exit, ir::Edge::Branch));
      continue;
    }
    std::vector<ir::BlockHandle> destinations;
    for (std::size_t target : layout.entered[last]) {
      ir::BlockHandle destination =
          target == kNoInstruction ? exit : blocks[block_of[target]];
      if (std::find(destinations.begin(), destinations.end(), destination) ==
          destinations.end())
        destinations.push_back(destination);
    }
    for (ir::BlockHandle destination : destinations)
      graph->add_edge(ir::Edge(blocks[b], destination, ir::Edge::Branch));
  }

  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (ends_flow(code[last_of[b]]))
      continue;
    ir::BlockHandle next = b + 1 < blocks.size() ? blocks[b + 1] : exit;
    graph->add_edge(ir::Edge(blocks[b], next, ir::Edge::FallThrough));
  }
  return graph;
}

} // namespace structure

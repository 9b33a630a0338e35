// The library's entry point to the analysis: hands the options to the
// machinery, runs it and gives read-only access to what it left.
#include "StructuralAnalysis.h"

#include "Reducer.h"

namespace structure {

namespace analysis {

StructuralAnalysis::StructuralAnalysis(ir::ControlFlowGraph *cfg)
    : reducer(std::make_unique<Reducer>(cfg)) {}

// Defined here because the header only declares `Reducer`, and `unique_ptr` needs the complete
// type to delete it.
StructuralAnalysis::~StructuralAnalysis() = default;

// The options are copied into the reducer just before it starts, so setting one after this call
// has no effect on the result.
bool StructuralAnalysis::run() {
  reducer->literal_numbering = literal_numbering;
  reducer->check_numbering = check_numbering;
  reducer->fragments_mode = fragments_mode;
  reducer->reduce_cut_off_code = reduce_cut_off_code;
  reducer->report_stream = report_stream;
  return reducer->run();
}

const RegionNode *StructuralAnalysis::root() const { return reducer->root(); }

// The references handed out here and below refer to data held by the reducer, so they must not be
// used after this object is destroyed.
const std::vector<Fragment> &StructuralAnalysis::all_fragments() const {
  return reducer->all_fragments();
}

const std::vector<Fragment> &StructuralAnalysis::cut_off_fragments() const {
  return reducer->cut_off_fragments();
}

const std::vector<BlockPair> &StructuralAnalysis::cut_off_branches() const {
  return reducer->unreported_branches;
}

// This is the caller's own graph, reached through the reducer's pointer, not a copy.
const ir::ControlFlowGraph &StructuralAnalysis::graph() const {
  return *reducer->cfg;
}

const std::vector<BlockPair> &
StructuralAnalysis::unstructured_branches() const {
  return reducer->unstructured_branches;
}

long StructuralAnalysis::pass_count() const { return reducer->pass_count; }

const RegionNode *
StructuralAnalysis::leaf_of(ir::ConstBlockHandle block) const {
  return reducer->leaf_of(block);
}

const std::vector<std::unique_ptr<RegionNode>> &
StructuralAnalysis::all_nodes() const {
  return reducer->all_nodes();
}

} // namespace analysis

} // namespace structure

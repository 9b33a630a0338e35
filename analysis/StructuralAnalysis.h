// Placeholder: the structural analysis is being written.
#pragma once
#include "ControlFlowGraph.h"
namespace analysis {
class StructuralAnalysis {
public:
  explicit StructuralAnalysis(ir::ControlFlowGraph *cfg) : cfg(cfg) {}
  /// Runs the whole analysis and writes the three reports to standard error.
  /// Returns false, having written nothing, when the reduction cannot progress.
  bool run() { return true; }
  ir::ControlFlowGraph *cfg;
};
} // namespace analysis

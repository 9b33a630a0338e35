// The parts of the JSON output that write one piece of a routine's result:
// its region tree, its outline and its code view.
#pragma once

#include "CodeFacts.h"
#include "CodeView.h"
#include "JsonWriter.h"
#include "RoutineOutcome.h"

#include <vector>

namespace structure {

namespace json_output {

/// An array of the ids of `nodes`.
void write_ids(JsonWriter &json,
               const std::vector<const analysis::RegionNode *> &nodes);
/// An array of branches, each `{"from":ID,"to":ID}`.
void write_branches(JsonWriter &json,
                    const std::vector<analysis::BlockPair> &branches);
/// Every region under `root`, in the region tree report's order.
void write_regions(JsonWriter &json, const RoutineOutcome &outcome,
                   const analysis::RegionNode *root);
/// The outline of the tree under `root`, nested.
void write_outline(JsonWriter &json, const analysis::RegionNode *root);
/// The statements of a code view, nested; `facts` (may be null) gives the
/// parts of its test leaves.
void write_code(JsonWriter &json, const analysis::CodeProgram &program,
                const InstructionFacts *facts);

} // namespace json_output

} // namespace structure

// The `--dot` output: one DOT graph per routine, the control-flow graph with
// the analysis result drawn on it.
//
// Every block the reader made is a node named `bN` after its block id,
// labelled with its label and the addresses of its first and last
// instruction. Every region is a `subgraph cluster_rN` (N the id of the
// region's own block) labelled with its kind and name and coloured by kind,
// nested as the region tree nests, so each block sits in the cluster of the
// innermost region holding it. Each fragment's tree sits in a dashed
// `subgraph cluster_fN` (N the id of the fragment's entry node) labelled
// "Fragment" and the entry's label. Branch edges are blue, fall-through edges
// black, edges given up as unstructured red and dashed; blocks the outline
// does not show are grey. A routine of more than `kCompactDotBlocks` blocks
// is drawn compact. Nothing in the text depends on memory addresses.
// Texts are written as they are, but for control characters (the text
// \xNN) and bytes that are not UTF-8 (U+FFFD), which Graphviz refuses.
#pragma once

#include "RoutineOutcome.h"

#include <cstddef>
#include <ostream>

namespace structure {

/// A routine of more blocks (from its reader) than this is drawn compact:
/// small nodes labelled with the block's label alone, tighter ranks, the
/// cluster frames as they are; its graph label says so.
constexpr std::size_t kCompactDotBlocks = 300;

/// Writes the DOT graph of `outcome` to `out`. A refused routine gives a
/// graph with no nodes whose label is the error; a stuck one its plain
/// control-flow graph, every block grey, labelled with the error.
void write_dot_report(std::ostream &out, const RoutineOutcome &outcome);

} // namespace structure

#!/usr/bin/env bash
# Mutation testing of the analysis: switches off or changes one rule at a
# time in a scratch copy of the source tree, rebuilds, and runs the test
# suite. Every mutation must make at least one test fail; one that leaves the
# suite passing is a survivor, a rule that no test holds down.
#
#   tests/mutate.sh [-l] [-n] [-k] [-w WORK] [PATTERN...]
#
#   -l       list the mutations and exit
#   -n       only check that every mutation still applies to the sources
#   -k       keep the work folder (it is removed otherwise when no mutation
#            survived)
#   -w WORK  work folder (default: a new temporary folder); its src/ is the
#            scratch copy and build/ the build folder, never the developer's
#   PATTERN  run only the mutations whose names match one of these extended
#            regular expressions
#
# Every mutation is a literal edit: TEXT must occur exactly once in its file,
# or, with a SCOPE, exactly once inside the function that begins at the
# single occurrence of SCOPE (up to the next line that starts with "}"). When
# the sources have moved on and an edit no longer applies, the script stops
# before building anything and names the mutation. Each mutant is built
# incrementally in the one build folder (-j3, through ccache when it is
# installed) and the edited file is restored afterwards, so a run costs one
# full build plus a few seconds per mutation.
#
# The suite of a mutant stops at its first failing test. A mutation marked
# with u (below its m) cannot change any result, for the reason given there;
# its survival is reported but does not count. A survivor's executable is
# kept as WORK/survivors/NAME/structure; tests/model/tell_apart.py finds a
# small listing on which it differs from the tool. Exit status: 0 when every
# mutation not so marked was killed, 1 when some survived, 2 when a mutation
# does not apply, a mutant does not build, or the suite fails without any
# mutation.
#
# Environment: JOBS (default 3) for the build and ctest; EXCLUDE, a CTest
# regular expression of tests to leave out (default: the tests that exercise
# nothing of the analysis, and the slow runs of whole archives in other output
# formats); TIMEOUT (default 20) seconds per test (none takes
# more than a few).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-3}
timeout=${TIMEOUT:-20}
exclude=${EXCLUDE:-'^(ControlFlowGraph|ControlFlowGraphDeathTest|BasicBlock|Edge|Instruction|EdgeLookup|EdgeLookupDeathTest|EraseBlock|EraseEdge|EraseEdgeDeathTest|DivideBlock|DivideBlockDeathTest|DivideEdge|DivideEdgeDeathTest|DuplicateBlock|BlockOrderings|LayoutOrder|LayoutOrderDeathTest|GraphCopy|GraphCopyDeathTest|DotOutput|ListingReader|ObjdumpReader|ElfInput|elf|consumer)\.|^(json|dot)\.archive\.'}

names=()
files=()
scopes=()
olds=()
news=()

# m NAME FILE SCOPE TEXT REPLACEMENT: one mutation.
m() {
  names+=("$1")
  files+=("$2")
  scopes+=("$3")
  olds+=("$4")
  news+=("$5")
}

# u NAME REASON: the mutation NAME cannot change any result, for REASON; its
# survival is reported but does not fail the run.
declare -A unobservable=()
u() {
  unobservable[$1]=$2
}

# --- Fall-back passes -------------------------------------------------------
R=analysis/Reduction.cpp
m fall-back-A-off $R '' \
  'change = fall_back_joins_without_successors(node_set, entry);' 'change = false;'
m fall-back-B-off $R '' \
  'change = fall_back_earliest_predecessor(node_set, entry);' 'change = false;'
m fall-back-C-off $R '' \
  'change = fall_back_lowest_postorder(node_set, entry);' 'change = false;'
m fall-back-A-nodes-with-successors $R 'Reducer::fall_back_joins_without_successors(' \
  'if (n->preds.size() <= 1 || !n->succs.empty())' 'if (n->preds.size() <= 1)'
m fall-back-A-keeps-highest $R 'Reducer::fall_back_joins_without_successors(' \
  'lowest = std::min(lowest, postorder_of(p));' \
  'lowest = lowest > postorder_count ? postorder_of(p) : std::max(lowest, postorder_of(p));'
m fall-back-C-keeps-highest $R 'Reducer::fall_back_lowest_postorder(' \
  'lowest = std::min(lowest, postorder_of(p));' \
  'lowest = lowest > postorder_count ? postorder_of(p) : std::max(lowest, postorder_of(p));'
m fall-back-A-C-unguarded $R 'Reducer::give_up_all_but_lowest(' \
  $'if (postorder_of(p) == lowest ||\n        !reaches_avoiding_edge(node_set, entry, n, p))' \
  'if (postorder_of(p) == lowest)'
u fall-back-A-C-unguarded 'every live node is reached when the passes run, and the kept
  predecessor is reached without the node: pass A'"'"'s node has no successors,
  and a predecessor reached only through pass C'"'"'s node would enter it by a
  back edge, which pass C refuses'
m fall-back-B-unguarded $R 'Reducer::fall_back_earliest_predecessor(' \
  'if (!usable || !reaches_avoiding_edge(node_set, entry, n, keep))' 'if (!usable)'
u fall-back-B-unguarded 'the kept predecessor is reached without the node (else its edge
  would be a back edge, which pass B refuses) and reaches the other
  predecessors without it, so the node stays reachable'
m fall-back-B-takes-latches $R 'Reducer::fall_back_earliest_predecessor(' \
  'if (n->preds.size() <= 1 || n->is_latch)' 'if (n->preds.size() <= 1)'
m fall-back-C-takes-latches $R 'Reducer::fall_back_lowest_postorder(' \
  'if (n->preds.size() <= 1 || n->is_latch)' 'if (n->preds.size() <= 1)'
m fall-back-B-ignores-back-edges $R 'Reducer::fall_back_earliest_predecessor(' \
  'if (class_of(p, n) == BackEdge) {' 'if (false) {'
m fall-back-C-ignores-back-edges $R 'Reducer::fall_back_lowest_postorder(' \
  'if (class_of(p, n) == BackEdge) {' 'if (false) {'
m fall-back-B-never-keeps $R 'Reducer::fall_back_earliest_predecessor(' \
  $'if (has_path(keep, p, node_set, n))\n        continue;' 'if (false)'
m fall-back-B-never-switches $R 'Reducer::fall_back_earliest_predecessor(' \
  'if (has_path(p, keep, node_set, n)) {' 'if (false) {'
m fall-back-B-paths-through-node $R 'Reducer::fall_back_earliest_predecessor(' \
  'if (has_path(p, keep, node_set, n)) {' 'if (has_path(p, keep, node_set, nullptr)) {'

# Tie orders of the fall-back passes: the first node in post-order that a
# pass can change is the one changed, and edges go in predecessor order.
for pass in 'A joins_without_successors' 'B earliest_predecessor' 'C lowest_postorder'; do
  m "fall-back-${pass%% *}-from-highest" $R "Reducer::fall_back_${pass#* }(" \
    'for (int i = 1; i <= postorder_count; ++i) {' \
    'for (int i = postorder_count; i >= 1; --i) {'
done
m fall-back-A-C-reversed $R 'Reducer::give_up_all_but_lowest(' \
  'for (RegionNode *p : preds) {' \
  'for (RegionNode *p : std::vector<RegionNode *>(preds.rbegin(), preds.rend())) {'

# Pass D, the last resort.
S='Reducer::fall_back_highest_postorder('
m fall-back-D-off $R '' \
  'change = fall_back_highest_postorder(node_set, entry);' 'change = false;'
m fall-back-D-entry-not-counted $R "$S" '(n == entry ? 1 : 0)' '0'
m fall-back-D-keeps-highest $R "$S" \
  'return postorder_of(a) > postorder_of(b);' 'return postorder_of(a) < postorder_of(b);'
# The next two still survive, though they could change results: the guard
# refuses only where the edge from the highest-numbered predecessor is a
# loop header's only way in and no node before it has two; the follow is
# cleared only where that predecessor is a header whose follow is the node.
# No generated listing, variant of the stuck cases or system library routine
# (with or without fragments) has reached either.
m fall-back-D-unguarded $R "$S" \
  $'if (!reaches_avoiding_edge(node_set, entry, n, p))\n        continue;' ''
m fall-back-D-follow-kept $R "$S" \
  'if (p->has_loop_follow && p->loop_follow == n) {' 'if (false) {'
m fall-back-D-from-highest $R "$S" \
  'for (int i = 1; i <= postorder_count; ++i) {' \
  'for (int i = postorder_count; i >= 1; --i) {'

# --- The driver's loop follow -----------------------------------------------
m driver-follow-not-hidden $R 'Reducer::reduce_passes(' \
  $'if (n->has_loop_follow && n->loop_follow != nullptr) {\n        clear_path_marks();' \
  'if (false) {'
m driver-unreachable-follow-kept $R 'Reducer::reduce_passes(' \
  $'} else {\n          n->loop_follow = nullptr;\n        }' '}'
m driver-follow-not-restored $R 'Reducer::reduce_passes(' \
  'restore_loop_follow(n, had_follow_edge);' ';'
m driver-follow-edge-counts-as-created $R 'Reducer::reduce_passes(' \
  'restore_loop_follow(n, had_follow_edge);' 'restore_loop_follow(n, false);'
S='Reducer::restore_loop_follow('
m restore-guard-off $R "$S" \
  $'if (header->created_follow_edge)\n      return;' ''
m restore-never-creates $R "$S" \
  $'if (header->created_follow_edge)\n      return;' 'return;'

# --- Chains -----------------------------------------------------------------
A=analysis/AcyclicRecognition.cpp
m chain-no-following-node $A 'Reducer::chain_region(' \
  $'if (has_one_pred) {\n    // A following node' $'if (false) {\n    // A following node'
m chain-no-preceding-node $A 'Reducer::chain_region(' \
  $'if (has_one_succ) {\n    // A preceding node' $'if (false) {\n    // A preceding node'
m chain-closing-edge-off $A 'Reducer::chain_region(' \
  'if (first->preds.count(last)) {' 'if (false) {'
m chain-closing-pair-kept $A 'Reducer::chain_region(' \
  $'if (members.size() == 2)\n      return NoRegion;\n    members.erase(first);' \
  'members.erase(first);'
m chain-entry-first-member-successor $A 'Reducer::chain_region(' \
  $'if (members.count(s))\n        region_entry = s;' \
  $'if (members.count(s) && region_entry == nullptr)\n        region_entry = s;'
u chain-entry-first-member-successor 'where the backward walk stops, exactly one successor is a
  member: every member but the first is entered only from another member'

# --- Two-way patterns -------------------------------------------------------
T='Reducer::two_way_region('
m two-way-arms-swapped $A "$T" \
  $'RegionNode *s1 = *it;\n  RegionNode *s2 = *++it;' \
  $'RegionNode *s2 = *it;\n  RegionNode *s1 = *++it;'
m two-way-head-as-successor $A "$T" \
  $'if (s1 == head || s2 == head)\n    return NoRegion;' ''
m two-way-back-edge-from-head $A "$T" \
  $'if (class_of(head, s1) == BackEdge || class_of(head, s2) == BackEdge)\n    return NoRegion;' ''
m two-way-A-off $A "$T" \
  'if (common_join && preds1 == 1 && preds2 == 1) {' 'if (false) {'
m two-way-A-back-edges $A "$T" \
  $'if (back(s1, head) || back(s2, head))\n      return NoRegion;\n    return region(IfThenElse' \
  'return region(IfThenElse'
m two-way-B-off $A "$T" \
  'if (no_succs(s1) && no_succs(s2) && preds1 == 1 && preds2 == 1)' 'if (false)'
m two-way-C-off $A "$T" 'if (next2 == s1 && preds2 == 1) {' 'if (false) {'
m two-way-C-back-edges $A "$T" \
  $'if (back(s2, s1) || back(s2, head))\n      return NoRegion;' ''
m two-way-D-off $A "$T" 'if (next1 == s2 && preds1 == 1) {' 'if (false) {'
m two-way-D-back-edges $A "$T" \
  $'if (back(s1, s2) || back(s1, head))\n      return NoRegion;' ''
m two-way-E-off $A "$T" 'if (no_succs(s2) && preds2 == 1) {' 'if (false) {'
m two-way-E-path $A "$T" \
  $'if (reaches_head(s1))\n      return NoRegion;\n    return region(IfThen, {head, s2}, nullptr);' \
  'return region(IfThen, {head, s2}, nullptr);'
m two-way-F-off $A "$T" 'if (no_succs(s1) && preds1 == 1) {' 'if (false) {'
m two-way-F-path $A "$T" \
  $'if (reaches_head(s2))\n      return NoRegion;\n    return region(IfThen, {head, s1}, nullptr);' \
  'return region(IfThen, {head, s1}, nullptr);'
m two-way-G-off $A "$T" 'if (common_join) {' 'if (false) {'
m two-way-G-back-edges $A "$T" \
  $'if (back(s1, head) || back(s2, head))\n      return NoRegion;\n    if (is_pred_of(next1, s2)' \
  'if (is_pred_of(next1, s2)'
m two-way-G-join-into-arm $A "$T" \
  $'if (is_pred_of(next1, s2) || is_pred_of(next1, s1))\n      return NoRegion;' ''
m two-way-G-second-arm-kept $A "$T" \
  $'if (s2->preds.size() > 1)\n      gave_up |= give_up_extra_entries(node_set, s2, head, true, entry);' ''
m two-way-H-off $A "$T" 'if (next2 == s1 && preds2 > 1) {' 'if (false) {'
m two-way-H-back-edges $A "$T" \
  $'if (back(s2, head) || back(s2, s1))\n      return NoRegion;' ''
m two-way-H-join-into-arm $A "$T" \
  $'if (is_pred_of(s1, s2))\n      return NoRegion;' ''
m two-way-I-off $A "$T" 'if (next1 == s2 && preds1 > 1) {' 'if (false) {'
m two-way-I-back-edges $A "$T" \
  $'if (back(s1, head) || back(s1, s2))\n      return NoRegion;' ''
m two-way-I-join-into-arm $A "$T" \
  $'if (is_pred_of(s2, s1))\n      return NoRegion;' ''
m two-way-K-off $A "$T" 'if (no_succs(s1) && no_succs(s2)) {' 'if (false) {'
m two-way-K-second-arm-kept $A "$T" \
  $'if (s2->preds.size() > 1)\n      gave_up |= give_up_extra_entries(node_set, s2, head, false, entry);' ''
m two-way-L-off $A "$T" 'if (no_succs(s2) && preds2 > 1) {' 'if (false) {'
m two-way-L-path $A "$T" \
  'if (reaches_head(s1) || is_pred_of(s1, s2))' 'if (is_pred_of(s1, s2))'
m two-way-L-arm-into-arm $A "$T" \
  'if (reaches_head(s1) || is_pred_of(s1, s2))' 'if (reaches_head(s1))'
m two-way-M-off $A "$T" 'if (no_succs(s1) && preds1 > 1) {' 'if (false) {'
m two-way-M-path $A "$T" \
  'if (reaches_head(s2) || is_pred_of(s2, s1))' 'if (is_pred_of(s2, s1))'
m two-way-M-arm-into-arm $A "$T" \
  'if (reaches_head(s2) || is_pred_of(s2, s1))' 'if (reaches_head(s2))'
m two-way-no-back-edge-exemption $A 'Reducer::give_up_extra_entries(' \
  'if (back_edge_exempt && class_of(v, arm) == BackEdge)' 'if (false)'
m two-way-exemption-everywhere $A 'Reducer::give_up_extra_entries(' \
  'if (back_edge_exempt && class_of(v, arm) == BackEdge)' 'if (class_of(v, arm) == BackEdge)'
m two-way-extra-entries-reversed $A 'Reducer::give_up_extra_entries(' \
  'for (RegionNode *v : preds) {' \
  'for (RegionNode *v : std::vector<RegionNode *>(preds.rbegin(), preds.rend())) {'
m two-way-extra-entries-unguarded $A 'Reducer::give_up_extra_entries(' \
  $'if (!reaches_avoiding_edge(node_set, entry, arm, v))\n      continue; // the arm would be cut off from the entry' ''

# --- Multi-way rules --------------------------------------------------------
W='Reducer::multi_way_region('
m multi-way-match-off $A "$W" 'if (match_case(node_set, head, follow)) {' 'if (false) {'
m multi-way-default-off $A "$W" \
  'if (match_case_with_default(node_set, head, follow)) {' 'if (false) {'
m multi-way-default-is-member $A "$W" 'members.erase(follow);' ''
m multi-way-repair-off $A "$W" 'if (repair_case(node_set, head, entry))' 'if (false)'
m multi-way-repair-default-off $A "$W" \
  'if (repair_case_with_default(node_set, head, follow, entry))' 'if (false)'
M=analysis/MultiwayRecognition.cpp
m multi-way-successor-test-off $M 'bool passes_successor_test(' \
  'return arm->succs.size() <= 1;' 'return true;'
m multi-way-arm-after-head-refused $M 'bool passes_predecessor_test(' \
  'return (a == head && is_succ_of(b, head)) ||' 'return false ||'
m multi-way-arm-before-head-refused $M 'bool passes_predecessor_test(' \
  '(is_succ_of(a, head) && b == head);' 'false;'
m multi-way-dead-end-test-off $M 'static bool passes_dead_end_test(' \
  'return !analysis.has_path(follow, head, node_set, nullptr);' 'return true;'
m multi-way-dead-end-test-always $M 'static bool passes_dead_end_test(' \
  'if (!some_arm_ends || follow == nullptr)' 'if (follow == nullptr)'
m multi-way-default-leading-to-arm $M 'RegionNode *find_default_arm(' \
  $'if (is_succ_of(x, head)) {\n        ruled_out = true;' $'if (false) {\n        ruled_out = true;'
m multi-way-default-last-candidate $M 'RegionNode *find_default_arm(' \
  'for (RegionNode *c : head->succs) {' \
  $'for (RegionNode *c : [&] {\n         const std::vector<RegionNode *> v(head->succs.begin(), head->succs.end());\n         return std::vector<RegionNode *>(v.rbegin(), v.rend());\n       }()) {'
m multi-way-default-leading-to-head $M 'RegionNode *find_default_arm(' \
  $'if (x == head)\n        return nullptr;' ''
m multi-way-default-entered-from-outside $M 'RegionNode *find_default_arm(' \
  'if (p != head && is_succ_of(p, head))' 'if (p != head)'
m multi-way-crowded-back-edge $M 'bool collect_crowded_entries(' \
  $'if (analysis.class_of(v, arm) == BackEdge)\n      return false;' ''
m multi-way-crowded-follow $M 'bool collect_crowded_entries(' \
  $'if (v == follow)\n      return false;' ''
m multi-way-crowded-cuts-first-arm $M 'bool collect_crowded_entries(' \
  'if (++arms_seen >= 2)' 'if (++arms_seen >= 1)'
m multi-way-repair-unguarded $M 'Reducer::finish_repair(' \
  $'if (!reaches_avoiding_edge(node_set, entry, cut.second, cut.first))\n      continue;' ''
m multi-way-repair-reversed $M 'Reducer::finish_repair(' \
  'for (const auto &cut : cuts) {' \
  'for (const auto &cut : std::vector<CutSet::value_type>(cuts.rbegin(), cuts.rend())) {'
m multi-way-repair-dead-end-off $M 'Reducer::finish_repair(' \
  $'if (!passes_dead_end_test(*this, node_set, head, follow))\n    return false;' ''
S='Reducer::match_case('
m match-back-edge $M "$S" \
  $'if (class_of(head, s) == BackEdge)\n      return false;' ''
m match-predecessor-test $M "$S" \
  $'if (!passes_predecessor_test(head, s))\n      return false;' ''
m match-arm-to-head $M "$S" $'if (t == head)\n      return false;' ''
m match-arms-into-each-other $M "$S" \
  $'if (is_succ_of(s, t))\n        return false; // two arms fall into each other' ''
m match-different-meeting-points $M "$S" \
  $'else if (t != follow)\n      return false; // the arms meet at different nodes' ''
S='Reducer::match_case_with_default('
m default-successor-test $M "$S" \
  $'if (!passes_successor_test(s))\n      return false;' ''
m default-back-edge $M "$S" \
  $'if (class_of(head, s) == BackEdge)\n        return false;' ''
m default-arm-leads-outside $M "$S" \
  $'if (!is_succ_of(t, head))\n        return false; // every arm must lead to another arm or the default' ''
m default-arms-into-each-other $M "$S" \
  $'if (t != follow && is_succ_of(s, t))\n        return false;' ''
m default-predecessor-test $M "$S" \
  $'if (!passes_predecessor_test(head, s))\n      return false;' ''
S='Reducer::repair_case('
m repair-back-edge $M "$S" \
  $'if (class_of(head, s) == BackEdge)\n      return false;' ''
m repair-arm-to-head $M "$S" $'if (t == head)\n        return false;' ''
m repair-different-meeting-points $M "$S" \
  $'else if (t != follow)\n          return false;' ''
m repair-arms-into-each-other $M "$S" \
  $'} else if (is_succ_of(s, t)) {\n        return false;\n      }' '}'
m repair-predecessor-test $M "$S" \
  $'if (!passes_predecessor_test(head, s))\n        return false;' ''
S='Reducer::repair_case_with_default('
m repair-default-back-edge $M "$S" \
  $'if (class_of(head, s) == BackEdge)\n      return false;' ''
m repair-default-arm-leads-outside $M "$S" \
  $'if (!is_succ_of(t, head))\n        return false;' ''
m repair-default-arms-into-each-other $M "$S" \
  $'if (t != follow && is_succ_of(s, t))\n        return false;' ''
m repair-default-single-entry-from-head $M "$S" \
  $'if (*s->preds.begin() != head)\n        return false;' ''
u repair-default-single-entry-from-head 'an arm is a successor of the head, so its only
  predecessor is the head'
m repair-default-entered-from-default $M "$S" \
  $'if (s->preds.count(follow))\n        return false;' ''
u repair-default-entered-from-default 'the default leads to no arm, so it is no
  predecessor of one'

# --- Loop search and the loop-body walk -------------------------------------
C=analysis/CyclicRecognition.cpp
S='Reducer::find_loop_body('
m loop-latch-any-class $C "$S" \
  'if (class_of(q, node) != BackEdge || q->member_stamp == member_stamp)' \
  'if (q->member_stamp == member_stamp)'
m loop-latch-inside-body $C "$S" \
  'if (class_of(q, node) != BackEdge || q->member_stamp == member_stamp)' \
  'if (class_of(q, node) != BackEdge)'
m loop-first-latch $C "$S" \
  $'    latch = q;\n    body.assign({node});' \
  $'    if (latch != nullptr)\n      break;\n    latch = q;\n    body.assign({node});'
S='Reducer::loop_body_walk('
m loop-body-through-header $C "$S" \
  'if (p != header && !in_backward(p) && in_set(node_set, p) &&' \
  'if (!in_backward(p) && in_set(node_set, p) &&'
m loop-body-dead-predecessors $C "$S" \
  'if (p != header && !in_backward(p) && in_set(node_set, p) &&' \
  'if (p != header && !in_backward(p) &&'
u loop-body-dead-predecessors 'the predecessors of a live node are live'
m loop-body-through-latch $C "$S" \
  'if (s != latch && !path_marked(s) && (!limit || in_backward(s))) {' \
  'if (!path_marked(s) && (!limit || in_backward(s))) {'
m loop-body-not-reaching-latch $C "$S" \
  $'if (in_backward(m))\n      found.push_back(m);' 'found.push_back(m);'

# --- Cyclic recognition -----------------------------------------------------
S='Reducer::recognize_cyclic('
m cyclic-self-loop-off $C "$S" 'if (members.size() == 1) {' 'if (false) {'
m cyclic-self-loop-of-other-latch $C "$S" \
  $'if (header != latch)\n      return NoRegion;' ''
u cyclic-self-loop-of-other-latch 'a body of one node is a self-loop'"'"'s, whose latch is
  the header'
m cyclic-self-loop-follow-may-be-itself $C "$S" 'if (s != header) {' 'if (true) {'
m cyclic-self-loop-follow-last $C "$S" \
  $'follow = s;\n        break;' 'follow = s;'
m cyclic-body-of-two-only $C "$S" \
  $'if (members.size() != 2)\n    return NoRegion; // the body is reduced first' ''
m cyclic-latch-without-successors $C "$S" \
  $'if (latch->succs.empty())\n    return NoRegion;' ''
u cyclic-latch-without-successors 'the latch keeps its edge to the header, which is in
  the body'
m cyclic-back-edge-into-header $C "$S" \
  $'if (p != latch && class_of(p, header) == BackEdge)\n      return NoRegion; // a back edge from outside that had to stay' ''
m cyclic-back-edge-out-of-header $C "$S" \
  $'if (x != latch && class_of(header, x) == BackEdge)\n      return NoRegion;' ''
m cyclic-latch-one-predecessor $C "$S" \
  $'if (latch->preds.size() != 1)\n    return NoRegion;' ''

# --- Loop preparation -------------------------------------------------------
S='Reducer::prepare_loop('
m prepare-outside-back-edges-kept $C "$S" \
  'if (reaches_avoiding_edge(node_set, entry, header, p)) {' 'if (false) {'
m prepare-outside-back-edges-unguarded $C "$S" \
  'if (reaches_avoiding_edge(node_set, entry, header, p)) {' 'if (true) {'
m prepare-outside-back-edges-unrecorded $C "$S" \
  'give_up_guarded_edge(p, header, true, true);' 'give_up_guarded_edge(p, header, true, false);'
m prepare-inside-back-edges-kept $C "$S" \
  $'give_up_edge(p, header, false, false);\n      changed = true;' ''
m prepare-side-entries-kept $C "$S" \
  $'if (is_member(x))\n        continue;' 'continue;'
m prepare-side-entries-reversed $C "$S" \
  $'for (RegionNode *m : members) {\n    if (m == header)\n      continue;' \
  $'for (RegionNode *m : std::vector<RegionNode *>(members.rbegin(), members.rend())) {\n    if (m == header)\n      continue;'
m prepare-side-entries-unrecorded $C "$S" \
  'give_up_edge(x, m, false, true);' 'give_up_edge(x, m, false, false);'
m prepare-side-entries-unpruned $C "$S" \
  $'give_up_edge(x, m, false, true);\n      prune_unreachable(node_set, entry);' \
  'give_up_edge(x, m, false, true);'
m prepare-header-last-exit $C "$S" \
  'if (m == header && header_exit == nullptr)' 'if (m == header)'
m prepare-latch-last-exit $C "$S" \
  'if (m == latch && latch_exit == nullptr)' 'if (m == latch)'
m prepare-follow-from-latch-first $C "$S" \
  'RegionNode *loop_follow = header_exit != nullptr ? header_exit : latch_exit;' \
  'RegionNode *loop_follow = latch_exit != nullptr ? latch_exit : header_exit;'
m prepare-stray-exits-kept $C "$S" \
  $'if (exit.second == loop_follow)\n      continue;' 'continue;'
m prepare-stray-exits-unrecorded $C "$S" \
  'give_up_edge(exit.first, exit.second, false, true);' \
  'give_up_edge(exit.first, exit.second, false, false);'
m prepare-stray-exits-unpruned $C "$S" \
  $'give_up_edge(exit.first, exit.second, false, true);\n    prune_unreachable(node_set, entry);' \
  'give_up_edge(exit.first, exit.second, false, true);'
m prepare-follow-duplicates-kept $C "$S" \
  'if (loop_follow != nullptr) {' 'if (false) {'
m prepare-follow-duplicates-recorded $C "$S" \
  'give_up_edge(exit.first, exit.second, false, false);' \
  'give_up_edge(exit.first, exit.second, false, true);'
m prepare-header-unmarked $C "$S" \
  'header->has_loop_follow = true;' 'header->has_loop_follow = false;'
m prepare-latch-unmarked $C "$S" 'latch->is_latch = true;' 'latch->is_latch = false;'
m give-up-back-edge-keeps-follow analysis/RegionGraph.cpp 'Reducer::give_up_edge(' \
  $'if (edge == BackEdge) {\n    to->has_loop_follow = false;' $'if (false) {\n    to->has_loop_follow = false;'

# --- Numbering class decisions ----------------------------------------------
# The full renumbering (literal mode, and the unit tests' numbering).
D=analysis/DepthFirstNumbering.cpp
m numbering-tree-as-forward $D '' \
  'parent.node->edge_class[n] = TreeEdge;' 'parent.node->edge_class[n] = ForwardEdge;'
m numbering-forward-as-cross $D '' \
  'edge = ForwardEdge; // to a node numbered later below n' 'edge = CrossEdge;'
m numbering-back-only-self $D '' \
  'else if (s->postorder == 0 || n->preorder == s->preorder)' \
  'else if (n->preorder == s->preorder)'
m numbering-back-not-self $D '' \
  'else if (s->postorder == 0 || n->preorder == s->preorder)' \
  'else if (s->postorder == 0)'
u numbering-back-not-self 'a node is still on the walk'"'"'s path when its edge to itself is
  met'
m numbering-cross-as-forward $D '' \
  'edge = CrossEdge; // to a finished node in another subtree' 'edge = ForwardEdge;'
# The resumed numbering the run uses.
I=analysis/IncrementalNumbering.cpp
S='bool Reducer::numbering_step('
m resumed-tree-as-forward $I "$S" \
  'dfs_stack.back()->edge_class[n] = TreeEdge;' 'dfs_stack.back()->edge_class[n] = ForwardEdge;'
m resumed-forward-as-cross $I "$S" 'edge = ForwardEdge;' 'edge = CrossEdge;'
m resumed-back-only-self $I "$S" \
  'else if (s->postorder == 0 || n->preorder == s->preorder)' \
  'else if (n->preorder == s->preorder)'
m resumed-back-not-self $I "$S" \
  'else if (s->postorder == 0 || n->preorder == s->preorder)' \
  'else if (s->postorder == 0)'
u resumed-back-not-self 'a node is still on the walk'"'"'s path when its edge to itself is met'
m resumed-cross-as-forward $I "$S" 'edge = CrossEdge;' 'edge = ForwardEdge;'
S='Reducer::resumed_class_of('
m resumed-derived-tree-as-forward $I "$S" \
  'return TreeEdge; // being walked' 'return ForwardEdge; // being walked'
m resumed-derived-cross-as-back $I "$S" \
  'return v->preorder < x->preorder ? ForwardEdge : CrossEdge;' \
  'return v->preorder < x->preorder ? ForwardEdge : BackEdge;'
# Survives: the class is derived this way only for an edge between two nodes
# on the walk's path that the walk has not met, which no query of the
# recognisers has asked for on any input tried (the numbering checks of the
# unit tests would catch a wrong class).
m resumed-derived-back-as-cross $I "$S" \
  'return v->preorder < x->preorder ? ForwardEdge : BackEdge;' \
  'return v->preorder < x->preorder ? ForwardEdge : CrossEdge;'
# Survives: only edges given up before the walk met them lose their class,
# and those are forward or cross edges; the loss shows only where such a pair
# was a back edge in an earlier pass and is asked about again.
m resumed-given-up-pair-forgets-class analysis/RegionGraph.cpp 'Reducer::give_up_edge(' \
  'from->edge_class[to] = edge;' ''

# --- Running ----------------------------------------------------------------

# apply_mutation NAME FILE SCOPE TEXT REPLACEMENT: edits FILE in place.
apply_mutation() {
  python3 - "$@" <<'EOF'
import re
import sys

name, path, scope, old, new = sys.argv[1:6]
with open(path) as f:
    text = f.read()
start, end = 0, len(text)
if scope:
    if text.count(scope) != 1:
        sys.exit(f"mutate.sh: {name}: scope {scope!r} occurs "
                 f"{text.count(scope)} times in {path}")
    start = text.index(scope)
    close = re.compile(r"^}", re.M).search(text, start)
    end = close.start() if close else len(text)
found = text.count(old, start, end)
if found != 1:
    sys.exit(f"mutate.sh: {name}: text occurs {found} times "
             f"(expected once) in {path}" + (f" in {scope!r}" if scope else "")
             + f":\n{old}")
at = text.index(old, start, end)
with open(path, "w") as f:
    f.write(text[:at] + new + text[at + len(old):])
EOF
}

# The cases that kill most mutants, and take a second or two together: the
# golden and objdump cases and the recognisers' tables, with the targets they
# need. A mutant's suite runs them first.
quick='^(golden|objdump)\.|^(ChainTest|TwoWayPatterns|MultiwayRecognition|FindLoop|RecognizeCyclic|PrepareLoop)\.'
quick_targets=(structure acyclic_recognition_test multiway_recognition_test
  cyclic_recognition_test)

# run_suite LOG [CTEST OPTION...]: the suite in the scratch build.
run_suite() {
  local log=$1
  shift
  ctest --test-dir "$build" -j"$jobs" --timeout "$timeout" -E "$exclude" \
    "$@" >"$log" 2>&1
}

# run_mutant NAME: builds and tests the mutant in the scratch build: the
# quick cases first, then the rest; stops at the first failure. Prints
# "killed", "survived" or "broken".
run_mutant() {
  local log=$work/log/$1
  if ! cmake --build "$build" -j"$jobs" --target "${quick_targets[@]}" \
    >"$log.build" 2>&1; then
    echo broken
  elif ! run_suite "$log.suite" -R "$quick" --stop-on-failure; then
    echo killed
  elif ! cmake --build "$build" -j"$jobs" >>"$log.build" 2>&1; then
    echo broken
  elif ! ctest --test-dir "$build" -j"$jobs" --timeout "$timeout" \
    -E "($exclude)|($quick)" --stop-on-failure >>"$log.suite" 2>&1; then
    echo killed
  else
    echo survived
  fi
}

# first_failure LOG: the name of the first failed test in a ctest log.
first_failure() {
  sed -n '/The following tests FAILED/,$p' "$1" | grep -m1 ' - ' |
    sed 's/^[[:space:]]*[0-9]* - //; s/ (.*//' || true
}

# The whole run is one function, read in full before it starts, so that
# editing this file during a run cannot disturb it.
main() {
  local list=0 check_only=0 keep=0 work= option
  while getopts lnkw: option; do
    case $option in
    l) list=1 ;;
    n) check_only=1 ;;
    k) keep=1 ;;
    w) work=$OPTARG ;;
    *)
      sed -n '7,17p' "$0" >&2
      exit 2
      ;;
    esac
  done
  shift $((OPTIND - 1))

  local selected=() i pattern
  for i in "${!names[@]}"; do
    if [ $# = 0 ]; then
      selected+=("$i")
      continue
    fi
    for pattern in "$@"; do
      if [[ ${names[$i]} =~ $pattern ]]; then
        selected+=("$i")
        break
      fi
    done
  done
  local known=" ${names[*]} " name
  for name in "${!unobservable[@]}"; do
    if [[ $known != *" $name "* ]]; then
      echo "mutate.sh: unobservable mutation $name is not defined" >&2
      exit 2
    fi
  done
  if [ $list = 1 ]; then
    for i in "${selected[@]}"; do
      printf '%-45s %s%s\n' "${names[$i]}" "${files[$i]}" \
        "${unobservable[${names[$i]}]+ (cannot change any result)}"
    done
    exit 0
  fi
  if [ ${#selected[@]} = 0 ]; then
    echo "mutate.sh: no mutation matches" >&2
    exit 2
  fi

  local made_work=0
  if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/structure-mutate.XXXXXX")
    made_work=1
  fi
  mkdir -p "$work"
  rm -rf "$work/src" "$work/pristine"
  mkdir -p "$work/pristine"
  [ $check_only = 1 ] || echo "work folder: $work"

  # The scratch copy: every file git knows or would add, as it is in the
  # working tree (uncommitted edits included).
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null) |
    tar -xf - -C "$work/pristine"
  cp -a "$work/pristine" "$work/src"

  # Every mutation must apply to the pristine sources before anything is
  # built.
  local check=$work/check
  for i in "${selected[@]}"; do
    rm -rf "$check"
    mkdir -p "$check"
    cp "$work/pristine/${files[$i]}" "$check/file"
    apply_mutation "${names[$i]}" "$check/file" "${scopes[$i]}" \
      "${olds[$i]}" "${news[$i]}" || exit 2
    if cmp -s "$check/file" "$work/pristine/${files[$i]}"; then
      echo "mutate.sh: ${names[$i]}: the edit changes nothing" >&2
      exit 2
    fi
  done
  rm -rf "$check"
  if [ $check_only = 1 ]; then
    echo "${#selected[@]} mutations apply"
    [ $made_work = 0 ] || rm -rf "$work"
    exit 0
  fi

  local launcher=() generator=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  build=$work/build
  local log=$work/log
  mkdir -p "$log" "$work/survivors"

  echo "building the unchanged sources"
  if ! cmake -S "$work/src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    "${generator[@]}" "${launcher[@]}" >"$log/configure" 2>&1 ||
    ! cmake --build "$build" -j"$jobs" >"$log/build" 2>&1; then
    echo "mutate.sh: the unchanged sources do not build; see $log" >&2
    exit 2
  fi
  if ! run_suite "$log/suite"; then
    echo "mutate.sh: the suite fails without any mutation; see $log/suite" >&2
    exit 2
  fi

  local started=$SECONDS killed=0 survived=() expected=() broken=() file
  for i in "${selected[@]}"; do
    name=${names[$i]}
    file=${files[$i]}
    apply_mutation "$name" "$work/src/$file" "${scopes[$i]}" "${olds[$i]}" \
      "${news[$i]}"
    case $(run_mutant "$name") in
    broken)
      printf '%-45s DOES NOT BUILD (%s)\n' "$name" "$log/$name.build"
      broken+=("$name")
      ;;
    survived)
      if [ -n "${unobservable[$name]+set}" ]; then
        printf '%-45s survived (cannot change any result)\n' "$name"
        expected+=("$name")
      else
        printf '%-45s SURVIVED\n' "$name"
        survived+=("$name")
      fi
      mkdir -p "$work/survivors/$name"
      cp "$build/structure" "$work/survivors/$name/"
      ;;
    *)
      printf '%-45s killed by %s\n' "$name" \
        "$(first_failure "$log/$name.suite")"
      killed=$((killed + 1))
      ;;
    esac
    # Restore the file with a fresh time stamp so that the next build
    # recompiles it.
    cp "$work/pristine/$file" "$work/src/$file"
    touch "$work/src/$file"
  done
  # Leave the build folder matching the pristine sources.
  cmake --build "$build" -j"$jobs" >"$log/build" 2>&1 || true

  echo
  echo "${#selected[@]} mutations in $((SECONDS - started)) s: $killed killed," \
    "${#survived[@]} survived, ${#expected[@]} unobservable ones survived," \
    "${#broken[@]} did not build"
  for name in "${survived[@]}"; do
    echo "  survived: $name"
  done
  for name in "${expected[@]}"; do
    echo "  survived, cannot change any result: $name"
    echo "${unobservable[$name]}" | sed 's/^ */    /'
  done
  for name in "${broken[@]}"; do
    echo "  does not build: $name"
  done
  if [ ${#broken[@]} != 0 ]; then
    exit 2
  fi
  if [ ${#survived[@]} != 0 ]; then
    echo "work folder kept: $work"
    exit 1
  fi
  if [ $keep = 0 ]; then
    rm -rf "$work"
  fi
  exit 0
}

main "$@"
exit

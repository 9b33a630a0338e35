// Construction and growth of the control-flow graph: instructions, blocks,
// the two fixed blocks, ids, edges with their adjacency bookkeeping, and the
// consistency-failure reporting shared by every graph operation.
// The checks stay on in release builds, so the assertion facility is always
// declared here.
#undef NDEBUG
#include "ControlFlowGraph.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace structure {

namespace ir {

namespace {
// Fixed text instead of __FILE__, so reports name the same file whatever the build path, also when
// the failing check sits elsewhere, as in EdgeSurgery.cpp.
const char *const kSourceName = "ControlFlowGraph.cpp";
}

[[noreturn]] void assertion_failure(unsigned line, const char *expression) {
  // Aborting need not flush stdio buffers, so without this the message line from
  // consistency_failure could be lost.
  std::cout.flush();
  std::fflush(stdout);
#if defined(__GLIBC__)
  // Called directly because the assert macro would report its own position instead of `line`.
  __assert_fail(expression, kSourceName, line, "ir::ControlFlowGraph");
#else
  std::fprintf(stderr, "%s:%u: Assertion `%s' failed.\n", kSourceName, line,
               expression);
  std::abort();
#endif
}

[[noreturn]] void consistency_failure(unsigned line, const std::string &message,
                                      const char *expression) {
  std::cout << kSourceName << " : " << line << " Assertion message: " << message
            << "\n";
  assertion_failure(line, expression);
}

std::string edge_type_name(int32_t type) {
  switch (type) {
  case Edge::Branch:
    return "branch";
  case Edge::FallThrough:
    return "fallthrough";
  default:
    return "Invalid";
  }
}

// --- Instruction ----------------------------------------------------------

std::string Instruction::to_string() const { return text; }

Instruction::~Instruction() = default;

std::string Instruction::validity_message() const { return std::string(); }

// A derived class has to override this, since the copy made here is a plain Instruction and drops
// whatever a subclass adds.
Instruction *Instruction::clone(bool make_copy) {
  if (!make_copy)
    return this;
  return new Instruction(*this);
}

// --- BasicBlock -----------------------------------------------------------

BasicBlock::BasicBlock(const std::string &label, uint32_t id,
                       const std::list<Instruction *> &instructions)
    : label(label), id(id) {
  for (Instruction *instruction : instructions)
    this->instructions.push_back(instruction->clone(true));
}

void BasicBlock::delete_instructions() {
  for (Instruction *instruction : instructions)
    delete instruction;
  instructions.clear();
}

// --- ControlFlowGraph -----------------------------------------------------

ControlFlowGraph::ControlFlowGraph() { clear(); }

// clear() builds a fresh entry and exit block again; they hold no instructions, so destroying the
// lists afterwards leaves nothing behind.
ControlFlowGraph::~ControlFlowGraph() { clear(); }

void ControlFlowGraph::clear() {
  for (BasicBlock &block : block_list)
    block.delete_instructions();
  block_list.clear();
  edge_list.clear();
  entry_handle = add_block(BasicBlock("entry", 0, {}));
  exit_handle = add_block(BasicBlock("exit", 1, {}));
  next_id = 2;
}

uint32_t ControlFlowGraph::allocate_id() { return next_id++; }

BlockHandle ControlFlowGraph::add_block(const BasicBlock &block) {
  // The stored copy shares the instruction pointers of `block` and the graph becomes their owner,
  // so the same block value must not be added twice while it holds instructions.
  return block_list.insert(block_list.end(), block);
}

EdgeHandle ControlFlowGraph::add_edge(const Edge &edge) {
  // Checked before anything is changed. It looks at the tail only: two fall-through edges leaving
  // one head are accepted here.
  if (edge.type == Edge::FallThrough) {
    for (EdgeHandle in : edge.tail->in_edges)
      if (in->type == Edge::FallThrough)
        consistency_failure(320,
                            "Duplicate fallthrough edge added for block " +
                                edge.tail->label,
                            "(*eit)->type != Edge::FallThrough");
  }
  EdgeHandle handle = edge_list.insert(edge_list.end(), edge);
  edge.head->out_edges.push_back(handle);
  edge.tail->in_edges.push_back(handle);
  edge.head->successors.push_back(edge.tail);
  edge.tail->predecessors.push_back(edge.head);
  return handle;
}

// With ids 0, 1 and 7 the next id is 8. Copy assignment keeps the source ids but leaves next_id at
// 2, so without this call allocate_id could hand out an id already in use.
void ControlFlowGraph::recompute_next_id() {
  uint32_t largest = 0;
  for (const BasicBlock &block : block_list)
    if (block.id > largest)
      largest = block.id;
  next_id = largest + 1;
}

} // namespace ir

} // namespace structure

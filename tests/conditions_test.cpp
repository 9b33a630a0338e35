// Condition texts: every setter form with every code it answers, both arms,
// Intel and AT&T operands, the instructions passed over, a call that ends
// the search, the predecessor rule and the fixed form for everything else.
#include "Conditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace structure;

namespace {

struct Case {
  std::vector<std::string_view> block;
  bool taken;
  const char *expected;
};

void check(const std::vector<Case> &cases,
           const std::vector<std::string_view> *predecessor = nullptr) {
  for (const Case &c : cases)
    EXPECT_EQ(branch_condition(c.block, predecessor, c.taken), c.expected)
        << c.block.front() << " / " << c.block.back()
        << (c.taken ? " taken" : " not taken");
}

TEST(Conditions, CompareForEveryCodeAndBothArms) {
  // Each jump, taken and not: its code and the opposite one.
  const char *const forms[][3] = {
      {"je", "eax == 1", "eax != 1"},
      {"jz", "eax == 1", "eax != 1"},
      {"jne", "eax != 1", "eax == 1"},
      {"jnz", "eax != 1", "eax == 1"},
      {"jl", "eax < 1", "eax >= 1"},
      {"jnge", "eax < 1", "eax >= 1"},
      {"jge", "eax >= 1", "eax < 1"},
      {"jnl", "eax >= 1", "eax < 1"},
      {"jle", "eax <= 1", "eax > 1"},
      {"jng", "eax <= 1", "eax > 1"},
      {"jg", "eax > 1", "eax <= 1"},
      {"jnle", "eax > 1", "eax <= 1"},
      {"jb", "eax u< 1", "eax u>= 1"},
      {"jnae", "eax u< 1", "eax u>= 1"},
      {"jc", "eax u< 1", "eax u>= 1"},
      {"jae", "eax u>= 1", "eax u< 1"},
      {"jnb", "eax u>= 1", "eax u< 1"},
      {"jnc", "eax u>= 1", "eax u< 1"},
      {"jbe", "eax u<= 1", "eax u> 1"},
      {"jna", "eax u<= 1", "eax u> 1"},
      {"ja", "eax u> 1", "eax u<= 1"},
      {"jnbe", "eax u> 1", "eax u<= 1"},
      {"js", "eax - 1 < 0", "eax - 1 >= 0"},
      {"jo", "flags_o(cmp eax, 1)", "flags_no(cmp eax, 1)"},
      {"jp", "flags_p(cmp eax, 1)", "flags_np(cmp eax, 1)"},
      {"jpe", "flags_p(cmp eax, 1)", "flags_np(cmp eax, 1)"},
      {"jpo", "flags_np(cmp eax, 1)", "flags_p(cmp eax, 1)"},
  };
  std::vector<Case> cases;
  std::vector<std::string> jumps;
  jumps.reserve(sizeof forms / sizeof forms[0]);
  for (const auto &form : forms) {
    jumps.push_back(std::string(form[0]) + " 401020");
    cases.push_back({{"cmp eax,1", jumps.back()}, true, form[1]});
    cases.push_back({{"cmp eax,1", jumps.back()}, false, form[2]});
  }
  check(cases);
}

// Each arithmetic and bit-test setter with the codes it answers; the codes
// it leaves undefined keep the fixed form.
TEST(Conditions, ArithmeticAndBitTestSetters) {
  check({
      {{"sub edx,r12d", "jne 10"}, true, "edx - r12d != 0"},
      {{"sub edx,r12d", "jne 10"}, false, "edx - r12d == 0"},
      {{"sub edx,r12d", "jl 10"}, true, "edx < r12d"},
      {{"sub edx,r12d", "jb 10"}, false, "edx u>= r12d"},
      {{"sub rdx,QWORD PTR fs:0x28", "jne 10"},
       true,
       "rdx - QWORD PTR fs:0x28 != 0"},
      {{"add eax,ecx", "js 10"}, true, "eax + ecx < 0"},
      {{"add eax,ecx", "jb 10"}, true, "carry(eax + ecx)"},
      {{"add eax,ecx", "jo 10"}, false, "!overflow(eax + ecx)"},
      {{"add eax,0x1", "jg 10"}, true, "eax > -0x1"},
      {{"and eax,0x7", "je 10"}, true, "(eax & 0x7) == 0"},
      {{"or eax,eax", "jne 10"}, true, "eax != 0"},
      {{"or eax,edx", "jle 10"}, true, "(eax | edx) <= 0"},
      {{"xor eax,edx", "ja 10"}, true, "(eax ^ edx) != 0"},
      {{"inc ecx", "je 10"}, true, "ecx + 1 == 0"},
      {{"dec ecx", "jg 10"}, true, "ecx > 1"},
      {{"dec ecx", "jl 10"}, false, "ecx >= 1"},
      {{"neg eax", "jb 10"}, true, "eax != 0"},
      {{"neg eax", "js 10"}, true, "-eax < 0"},
      {{"shr eax,0x3", "je 10"}, true, "(eax u>> 0x3) == 0"},
      {{"sar eax,1", "jns 10"}, true, "(eax >> 1) >= 0"},
      {{"shl rax,cl", "jne 10"}, true, "(rax << cl) != 0"},
      {{"shr eax", "je 10"}, true, "(eax u>> 1) == 0"},
      {{"bt rcx,rax", "jae 10"}, true, "!bit(rcx, rax)"},
      {{"bts DWORD PTR [rdi],0x3", "jb 10"}, true, "bit(DWORD PTR [rdi], 0x3)"},
      {{"bsf eax,edx", "je 10"}, true, "edx == 0"},
      {{"tzcnt eax,edx", "jb 10"}, true, "edx == 0"},
      {{"popcnt eax,edx", "jne 10"}, true, "edx != 0"},
      {{"lock cmpxchg DWORD PTR [rdi],edx", "jne 10"},
       true,
       "!exchanged(DWORD PTR [rdi], edx)"},
      {{"xtest", "jne 10"}, true, "in_transaction()"},
      {{"kortestw k1,k1", "je 10"}, true, "(k1 | k1) == 0"},
      {{"fucomip st,st(1)", "ja 10"}, true, "st > st(1)"},
      {{"subl $0x1,%eax", "jne 10"}, true, "%eax - $0x1 != 0"},
      {{"shrl $0x2,%eax", "je 10"}, true, "(%eax u>> $0x2) == 0"},
      // Codes the setter leaves undefined, or that no text reads.
      {{"sub edx,r12d", "jp 10"}, true, "flags_p(sub edx, r12d)"},
      {{"bt rcx,rax", "je 10"}, true, "flags_e(bt rcx, rax)"},
      {{"mul ecx", "jo 10"}, true, "flags_o(mul ecx)"},
  });
}

TEST(Conditions, TestAndUnorderedCompares) {
  check({
      {{"test eax,eax", "je 10"}, true, "eax == 0"},
      {{"test eax,eax", "je 10"}, false, "eax != 0"},
      {{"test al,0x4", "jne 10"}, true, "(al & 0x4) != 0"},
      {{"test al,0x4", "jne 10"}, false, "(al & 0x4) == 0"},
      {{"test rdi,rdi", "js 10"}, true, "rdi < 0"},
      {{"test rdi,rdi", "js 10"}, false, "rdi >= 0"},
      {{"test rdi,rdi", "jns 10"}, true, "rdi >= 0"},
      {{"test rdi,rdi", "jl 10"}, true, "rdi < 0"},
      {{"test rdi,rdi", "jge 10"}, false, "rdi < 0"},
      {{"test rdi,rdi", "jle 10"}, true, "rdi <= 0"},
      {{"test rdi,rdi", "jg 10"}, true, "rdi > 0"},
      {{"test rdi,rdi", "jg 10"}, false, "rdi <= 0"},
      {{"test rdi,rdi", "ja 10"}, true, "flags_a(test rdi, rdi)"},
      {{"ucomiss xmm0,xmm1", "ja 10"}, true, "xmm0 > xmm1"},
      {{"ucomiss xmm0,xmm1", "ja 10"}, false, "!(xmm0 > xmm1)"},
      {{"ucomisd xmm0,xmm1", "jae 10"}, true, "xmm0 >= xmm1"},
      {{"ucomisd xmm0,xmm1", "jae 10"}, false, "!(xmm0 >= xmm1)"},
      {{"comiss xmm0,xmm1", "jb 10"}, true, "!(xmm0 >= xmm1)"},
      {{"comisd xmm0,xmm1", "jbe 10"}, true, "!(xmm0 > xmm1)"},
      {{"vucomiss xmm0,xmm1", "je 10"},
       true,
       "xmm0 == xmm1 || unordered(xmm0, xmm1)"},
      {{"vucomisd xmm0,xmm1", "je 10"},
       false,
       "xmm0 != xmm1 && !unordered(xmm0, xmm1)"},
      {{"vcomiss xmm0,xmm1", "jp 10"}, true, "unordered(xmm0, xmm1)"},
      {{"vcomisd xmm0,xmm1", "jp 10"}, false, "!unordered(xmm0, xmm1)"},
      {{"ucomisd xmm0,xmm1", "jl 10"}, true, "flags_l(ucomisd xmm0, xmm1)"},
  });
}

TEST(Conditions, AttOperandsAndObjdumpText) {
  check({
      // AT&T: operands swapped back, size suffix dropped, texts kept.
      {{"cmpl   $0x1,%eax", "jg     10 <f+0x10>"}, true, "%eax > $0x1"},
      {{"cmpq   $0x0,0x8(%rdi)", "je 10"}, false, "0x8(%rdi) != $0x0"},
      {{"testb  $0x4,(%rdi,%rsi,1)", "jne 10"},
       true,
       "((%rdi,%rsi,1) & $0x4) != 0"},
      {{"testq  %rax,%rax", "je 10"}, true, "%rax == 0"},
      {{"ucomisd %xmm1,%xmm0", "ja 10"}, true, "%xmm0 > %xmm1"},
      // Intel objdump: a comment and a symbol annotation are no operands.
      {{"cmp    DWORD PTR [rip+0x0],0x3        # 12 <f+0x12>",
        "jle    20 <f+0x20>"},
       true,
       "DWORD PTR [rip+0x0] <= 0x3"},
      {{"cmp    eax, dword ptr [rbx + 4]", "jne 0x20"},
       true,
       "eax != dword ptr [rbx + 4]"},
      // A prefix before the jump.
      {{"cmp edx,0x1f", "bnd ja 10"}, true, "edx u> 0x1f"},
  });
}

TEST(Conditions, SearchPassesOverAndStops) {
  check({
      // Moves, lea, stack, extensions, nops, sets and conditional moves
      // write no flags.
      {{"cmp eax,ebx", "mov ecx,1", "lea rdx,[rdx+1]", "push rbx", "pop rbx",
        "movzx ecx,cl", "movsxd rax,eax", "nop", "xchg ax,ax", "sete cl",
        "cmovne eax,ecx", "not edx", "bswap edx", "endbr64", "je 10"},
       true,
       "eax == ebx"},
      {{"cmpq $0x0,-0x8(%rbp)", "movslq %eax,%rdx", "movzbl %al,%eax",
        "jne 10"},
       true,
       "-0x8(%rbp) != $0x0"},
      // Another setter: the fixed form names the code and the setter.
      {{"cmp eax,1", "sub eax,1", "je 10"}, true, "eax - 1 == 0"},
      {{"and eax,7", "jne 10"}, false, "(eax & 7) == 0"},
      {{"addl $0x1,%eax", "jne 10"}, true, "%eax + $0x1 != 0"},
      // A call ends the search: flags unknown.
      {{"cmp eax,1", "call 100 <g>", "je 10"}, true, "flags_e(?)"},
      // No setter in the block and no predecessor.
      {{"mov eax,1", "jne 10"}, false, "flags_e(?)"},
      {{"jne 10"}, true, "flags_ne(?)"},
      // Codes that are not flags: the jump named, negated on the fall-through.
      {{"cmp ecx,1", "jrcxz 10"}, true, "jrcxz(?)"},
      {{"cmp ecx,1", "jecxz 10"}, false, "!jecxz(?)"},
      {{"loop 10"}, false, "!loop(?)"},
  });
}

TEST(Conditions, OnlyPredecessorLendsItsSetter) {
  const std::vector<std::string_view> predecessor{"cmp eax,5", "jl 40"};
  check({{{"je 10"}, true, "eax == 5"},
         {{"mov ecx,1", "jg 10"}, false, "eax <= 5"},
         // A setter of its own comes first.
         {{"test ecx,ecx", "je 10"}, true, "ecx == 0"}},
        &predecessor);
  // A predecessor that does not end in a conditional jump lends nothing.
  const std::vector<std::string_view> falls_in{"cmp eax,5", "mov ecx,2"};
  check({{{"je 10"}, true, "flags_e(?)"}}, &falls_in);
  // Nor does one whose search meets a call.
  const std::vector<std::string_view> calls{"cmp eax,5", "call 80 <g>",
                                            "jl 40"};
  check({{{"je 10"}, true, "flags_e(?)"}}, &calls);
}

TEST(Conditions, IndirectJumps) {
  for (const char *text : {"jmp rax", "jmp    QWORD PTR [rax*8+0x10]",
                           "jmp *%rax", "jmpq   *0x0(,%rax,8)",
                           "notrack jmp rdx", "jmp qword ptr [rip + 0x20]"})
    EXPECT_TRUE(is_indirect_jump_text(text)) << text;
  for (const char *text : {"jmp 401020", "jmp    1d <f+0x1d>", "jmp 0x40",
                           "jmp abc", "je rax", "call rax"})
    EXPECT_FALSE(is_indirect_jump_text(text)) << text;
}

} // namespace

# Jump tables written by hand, one routine per case of the ELF reader's
# jump-table rules. Assembled with: gcc -c tables.s -o tables.o
	.intel_syntax noprefix
	.text

# Absolute form through a register; the table repeats targets and names
# another routine (a target outside the routine: one edge to exit).
	.globl	through_register
	.type	through_register, @function
through_register:
	cmp	edi, 4
	ja	.Ldefault1
	mov	rax, QWORD PTR [rdi*8 + .Ltable1]
	jmp	rax
.Lcase1a:
	mov	eax, 1
	ret
.Lcase1b:
	mov	eax, 2
	ret
.Ldefault1:
	xor	eax, eax
	ret
	.size	through_register, .-through_register

# jae: N entries. A case arm enters the path between the bound check and
# the jump: the check no longer bounds the index, the jump stays leaving.
	.globl	entered
	.type	entered, @function
entered:
	cmp	edi, 3
	jae	.Ldefault2
.Lagain2:
	lea	rdx, [rip + .Ltable2]
	movsxd	rax, DWORD PTR [rdx + rdi*4]
	add	rax, rdx
	jmp	rax
.Lcase2:
	mov	eax, 5
	ret
.Ldefault2:
	xor	eax, eax
	ret
	.size	entered, .-entered

# A target inside an instruction of the routine: nothing is resolved.
	.globl	mid_instruction
	.type	mid_instruction, @function
mid_instruction:
	cmp	edi, 1
	ja	.Ldefault3
	lea	rdx, [rip + .Ltable3]
	movsxd	rax, DWORD PTR [rdx + rdi*4]
	add	rax, rdx
	jmp	rax
.Lcase3:
	mov	eax, 0x12345678
	ret
.Ldefault3:
	xor	eax, eax
	ret
	.size	mid_instruction, .-mid_instruction

# A bound of 4,097 entries: more than a table may have.
	.globl	too_long
	.type	too_long, @function
too_long:
	cmp	edi, 4096
	ja	.Ldefault4
	jmp	QWORD PTR [rdi*8 + .Ltable4]
.Lcase4:
	mov	eax, 4
	ret
.Ldefault4:
	xor	eax, eax
	ret
	.size	too_long, .-too_long

# Two ways into the dispatch, each through its own bound check: the
# fall-through of ja and the jump of jbe. The larger bound counts.
	.globl	joined
	.type	joined, @function
joined:
	test	esi, esi
	je	.Lsecond5
	cmp	edi, 1
	ja	.Ldefault5
.Ldispatch5:
	lea	rdx, [rip + .Ltable5]
	movsxd	rax, DWORD PTR [rdx + rdi*4]
	add	rax, rdx
	jmp	rax
.Lsecond5:
	cmp	edi, 2
	jbe	.Ldispatch5
.Ldefault5:
	xor	eax, eax
	ret
.Lcase5a:
	mov	eax, 1
	ret
.Lcase5b:
	mov	eax, 2
	ret
	.size	joined, .-joined

# No bound check at all: the jump stays one that leaves the routine.
	.globl	unchecked
	.type	unchecked, @function
unchecked:
	lea	rdx, [rip + .Ltable5]
	movsxd	rax, DWORD PTR [rdx + rdi*4]
	add	rax, rdx
	jmp	rax
	.size	unchecked, .-unchecked

# The unoptimised position-independent form: the index scaled by lea, the
# entry loaded through [scaled + base] and sign-extended by movsxd, the base
# loaded again before the add.
	.globl	scaled_element
	.type	scaled_element, @function
scaled_element:
	mov	DWORD PTR [rsp-0x4], edi
	cmp	DWORD PTR [rsp-0x4], 2
	ja	.Ldefault6
	mov	eax, DWORD PTR [rsp-0x4]
	lea	rdx, [rax*4]
	lea	rax, [rip + .Ltable6]
	movsxd	rax, DWORD PTR [rdx + rax]
	lea	rdx, [rip + .Ltable6]
	add	rax, rdx
	jmp	rax
.Lcase6a:
	mov	eax, 1
	ret
.Lcase6b:
	mov	eax, 2
	ret
.Ldefault6:
	xor	eax, eax
	ret
	.size	scaled_element, .-scaled_element

# The same form, but the base added is loaded from memory, not the table's
# address: nothing proves where the jump goes, it stays leaving.
	.globl	unproven_base
	.type	unproven_base, @function
unproven_base:
	cmp	edi, 2
	ja	.Ldefault7
	mov	eax, edi
	lea	rdx, [rax*4]
	lea	rax, [rip + .Ltable6]
	mov	eax, DWORD PTR [rdx + rax]
	cdqe
	mov	rdx, QWORD PTR [rsi]
	add	rax, rdx
	jmp	rax
.Ldefault7:
	xor	eax, eax
	ret
	.size	unproven_base, .-unproven_base

# The index goes through a stack slot: a 32-bit write clears the upper
# half of the register stored, `sub eax, 2` checks the rest.
	.globl	stored_slot
	.type	stored_slot, @function
stored_slot:
	mov	eax, DWORD PTR [rdi]
	and	eax, 7
	mov	QWORD PTR [rsp-16], rax
	sub	eax, 2
	ja	.Ldefault17
	mov	rax, QWORD PTR [rsp-16]
	jmp	QWORD PTR [rax*8 + .Ltable17]
.Lcase17a:
	mov	eax, 1
	ret
.Ldefault17:
	xor	eax, eax
	ret
	.size	stored_slot, .-stored_slot

# The same with the register written whole: its upper half, which the
# check does not see, goes into the slot.
	.globl	stored_wide
	.type	stored_wide, @function
stored_wide:
	mov	rax, QWORD PTR [rdi]
	mov	QWORD PTR [rsp-16], rax
	sub	eax, 2
	ja	.Ldefault18
	mov	rax, QWORD PTR [rsp-16]
	jmp	QWORD PTR [rax*8 + .Ltable18]
.Lcase18a:
	mov	eax, 1
	ret
.Ldefault18:
	xor	eax, eax
	ret
	.size	stored_wide, .-stored_wide

	.section	.rodata
	.align 8
.Ltable17:
	.quad	.Lcase17a
	.quad	.Ldefault17
	.quad	.Lcase17a
.Ltable18:
	.quad	.Lcase18a
	.quad	.Ldefault18
	.quad	.Lcase18a
.Ltable6:
	.long	.Lcase6a - .Ltable6
	.long	.Lcase6b - .Ltable6
	.long	.Ldefault6 - .Ltable6
	.align 8
.Ltable1:
	.quad	.Lcase1b
	.quad	.Lcase1a
	.quad	.Lcase1b
	.quad	entered
	.quad	.Lcase1a
.Ltable2:
	.long	.Lcase2 - .Ltable2
	.long	.Lagain2 - .Ltable2
	.long	.Ldefault2 - .Ltable2
.Ltable5:
	.long	.Lcase5a - .Ltable5
	.long	.Lcase5b - .Ltable5
	.long	.Lcase5a - .Ltable5
.Ltable3:
	.long	.Lcase3 - .Ltable3
	.long	.Lcase3 + 1 - .Ltable3
	.align 8
.Ltable4:
	.quad	.Lcase4

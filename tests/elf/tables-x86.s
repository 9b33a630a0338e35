# Jump tables of 32-bit position-independent code written by hand: the
# entries are offsets from the global offset table, whose address a thunk
# or a call to the next instruction puts in a register.
# Assembled with: gcc -m32 -c tables-x86.s -o tables-x86.o
	.intel_syntax noprefix
	.text

# The register that receives the table's address is the one the entry is
# added to: add eax, DWORD PTR [eax + ecx*4 + T@GOTOFF].
	.globl	added_to_got
	.type	added_to_got, @function
added_to_got:
	call	__x86.get_pc_thunk.ax
	add	eax, OFFSET FLAT:_GLOBAL_OFFSET_TABLE_
	mov	ecx, DWORD PTR [esp+4]
	cmp	ecx, 2
	ja	.Ldefault1
	add	eax, DWORD PTR [eax + ecx*4 + .Ltable1@GOTOFF]
	jmp	eax
.Lcase1a:
	mov	eax, 1
	ret
.Lcase1b:
	mov	eax, 2
	ret
.Ldefault1:
	xor	eax, eax
	ret
	.size	added_to_got, .-added_to_got

# The table's address from a call to the next instruction and a pop.
	.globl	popped_got
	.type	popped_got, @function
popped_got:
	push	ebx
	call	.Lnext2
.Lnext2:
	pop	ebx
	add	ebx, OFFSET FLAT:_GLOBAL_OFFSET_TABLE_+(.-.Lnext2)
	mov	eax, DWORD PTR [esp+8]
	cmp	eax, 2
	ja	.Ldefault2
	mov	edx, DWORD PTR [ebx + eax*4 + .Ltable2@GOTOFF]
	add	edx, ebx
	jmp	edx
.Lcase2a:
	mov	eax, 1
	pop	ebx
	ret
.Lcase2b:
	mov	eax, 2
	pop	ebx
	ret
.Ldefault2:
	xor	eax, eax
	pop	ebx
	ret
	.size	popped_got, .-popped_got

# The same form with ebx an argument: nothing proves it is the global
# offset table, the jump stays leaving.
	.globl	unproven_got
	.type	unproven_got, @function
unproven_got:
	push	ebx
	mov	ebx, DWORD PTR [esp+12]
	mov	eax, DWORD PTR [esp+8]
	cmp	eax, 2
	ja	.Ldefault3
	mov	edx, DWORD PTR [ebx + eax*4 + .Ltable2@GOTOFF]
	add	edx, ebx
	jmp	edx
.Ldefault3:
	xor	eax, eax
	pop	ebx
	ret
	.size	unproven_got, .-unproven_got

# The table's address is stored in a stack slot, but the slot is written
# again before it is loaded back: nothing proves the base.
	.globl	clobbered_slot
	.type	clobbered_slot, @function
clobbered_slot:
	call	__x86.get_pc_thunk.ax
	add	eax, OFFSET FLAT:_GLOBAL_OFFSET_TABLE_
	mov	DWORD PTR [esp-8], eax
	mov	ecx, DWORD PTR [esp+4]
	mov	DWORD PTR [esp-8], ecx
	cmp	ecx, 2
	ja	.Ldefault4
	mov	edx, DWORD PTR [esp-8]
	mov	eax, DWORD PTR [edx + ecx*4 + .Ltable3@GOTOFF]
	add	eax, edx
	jmp	eax
.Lcase4a:
	mov	eax, 1
	ret
.Ldefault4:
	xor	eax, eax
	ret
	.size	clobbered_slot, .-clobbered_slot

# The index is stored, then the register the check compares changes: the
# check bounds another value than the one loaded back.
	.globl	changed_after_store
	.type	changed_after_store, @function
changed_after_store:
	mov	eax, DWORD PTR [esp+4]
	mov	DWORD PTR [esp-4], eax
	add	eax, 1
	cmp	eax, 2
	ja	.Ldefault5
	mov	eax, DWORD PTR [esp-4]
	jmp	DWORD PTR [eax*4 + .Ltable4]
.Lcase5a:
	mov	eax, 1
	ret
.Ldefault5:
	xor	eax, eax
	ret
	.size	changed_after_store, .-changed_after_store

	.section	.rodata
	.align 4
.Ltable3:
	.long	.Lcase4a@GOTOFF
	.long	.Ldefault4@GOTOFF
	.long	.Lcase4a@GOTOFF
.Ltable4:
	.long	.Lcase5a
	.long	.Ldefault5
	.long	.Lcase5a
.Ltable1:
	.long	.Lcase1a@GOTOFF
	.long	.Lcase1b@GOTOFF
	.long	.Ldefault1@GOTOFF
.Ltable2:
	.long	.Lcase2b@GOTOFF
	.long	.Lcase2a@GOTOFF
	.long	.Lcase2b@GOTOFF

	.section	.text.__x86.get_pc_thunk.ax,"axG",@progbits,__x86.get_pc_thunk.ax,comdat
	.globl	__x86.get_pc_thunk.ax
	.hidden	__x86.get_pc_thunk.ax
	.type	__x86.get_pc_thunk.ax, @function
__x86.get_pc_thunk.ax:
	mov	eax, DWORD PTR [esp]
	ret
	.section	.note.GNU-stack,"",@progbits

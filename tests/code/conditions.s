# One routine per setter form, each branch kept apart by a block of its own,
# assembled and disassembled for the conditions cases:
#   as conditions.s -o /tmp/conditions.o
#   objdump -d /tmp/conditions.o > conditions-att.objdump
#   objdump -d -M intel /tmp/conditions.o > conditions-intel.objdump
	.text
	.globl compares
compares:
	cmpl $7, %edi
	jl 1f
	movl $1, %eax
1:	cmpq %rsi, %rdi
	jbe 2f
	movl $2, %eax
2:	testl %edx, %edx
	je 3f
	movl $3, %eax
3:	testb $4, (%rcx)
	jne 4f
	movl $4, %eax
4:	ucomisd %xmm1, %xmm0
	jp 5f
	movl $5, %eax
5:	ucomiss %xmm1, %xmm0
	ja 6f
	movl $6, %eax
6:	subl $1, %r8d
	jns 7f
	movl $7, %eax
7:	ret

	.globl borrowed
borrowed:
	cmpl $5, %edi
	jg 2f
	movl %edi, %eax
	jne 1f
	movl $9, %eax
1:	ret
2:	call g
	jle 1b
	xorl %eax, %eax
	ret

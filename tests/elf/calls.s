# Calls, prefixes and padding as objdump shows them, one routine per rule
# of the ELF reader. Assembled with: gcc -c calls.s -o calls.o
	.intel_syntax noprefix
	.text

# Two local names of one function: objdump names the address after the
# first in its order (here "abort" before "stop"), so the call never returns.
	.type	abort, @function
	.type	stop, @function
abort:
stop:
	ud2
	.size	abort, .-abort

	.globl	calls_local
	.type	calls_local, @function
calls_local:
	test	edi, edi
	je	1f
	call	stop
1:	ret
	.size	calls_local, .-calls_local

# A relocated call of exit never returns; one of another function does.
	.globl	calls_relocated
	.type	calls_relocated, @function
calls_relocated:
	test	edi, edi
	je	1f
	call	exit@PLT
1:	call	puts@PLT
	ret
	.size	calls_relocated, .-calls_relocated

# A jump over a lock prefix enters the instruction without it.
	.globl	over_lock
	.type	over_lock, @function
over_lock:
	test	edi, edi
	je	1f+1
1:	lock cmpxchg DWORD PTR [rsi], edx
	ret
	.size	over_lock, .-over_lock

# Eight zero bytes after the ret are skipped; four more at the end of the
# section are decoded, as objdump decodes them.
	.globl	padded
	.type	padded, @function
padded:
	ret
	.zero	8
	.globl	tail_zeros
	.type	tail_zeros, @function
tail_zeros:
	xor	eax, eax
	ret
	.zero	4

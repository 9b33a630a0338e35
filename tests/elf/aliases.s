# Symbols of the same start and size are one routine under several names:
# `pick` and `also_pick` are read and analysed once and reported under each
# name in turn. `pick_head` starts there too but is shorter, so it is a
# routine of its own. `stop` never returns, and neither does its alias
# `halt`: the code after `user`'s call of `halt` is no continuation of it.
#
#   as --64 aliases.s -o aliases.o
	.text
	.globl	pick, also_pick, pick_head, stop, halt, user
	.type	pick, @function
	.type	also_pick, @function
	.type	pick_head, @function
	.type	stop, @function
	.type	halt, @function
	.type	user, @function
pick:
also_pick:
pick_head:
	testl	%edi, %edi
	jle	1f
	movl	$1, %eax
	ret
1:	xorl	%eax, %eax
	ret
	.size	pick, .-pick
	.size	also_pick, .-also_pick
	.size	pick_head, 4

stop:
halt:
	call	abort@PLT
	.size	stop, .-stop
	.size	halt, .-halt

user:
	testl	%edi, %edi
	js	2f
	movl	%edi, %eax
	ret
2:	call	halt
	movl	$5, %eax
	ret
	.size	user, .-user

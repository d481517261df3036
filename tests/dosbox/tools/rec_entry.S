// REC.COM's user-tick entry: the recorder runs on a stack of its own with
// its own segment, then the previous handler of 1Ch runs.
	.code16
	.section .bss
	.balign	16
rec_stack:
	.skip	1024
rec_stack_top:
rec_busy:
	.skip	2

	.section .text
	.globl	rec_user_tick_entry
rec_user_tick_entry:
	cmpw	$0, %cs:rec_busy
	jne	1f
	movw	$1, %cs:rec_busy
	pushal
	push	%ds
	push	%es
	push	%fs
	mov	%ss, %dx
	mov	%esp, %ecx
	mov	%cs, %ax
	mov	%ax, %ds
	mov	%ax, %es
	mov	%ax, %ss
	movl	$rec_stack_top, %esp
	pushl	%ecx
	pushl	%edx
	cld
	calll	rec_user_tick
	popl	%edx
	popl	%ecx
	mov	%dx, %ss
	mov	%ecx, %esp
	pop	%fs
	pop	%es
	pop	%ds
	popal
	movw	$0, %cs:rec_busy
1:	ljmpw	*%cs:rec_recorder+8

	.section .note.GNU-stack, "", @progbits

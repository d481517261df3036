// Interrupt entry for the handlers the console installs, and the machine's
// own handlers for the break keys and the co-processor's error signal.
//
// An entry saves every register, points DS and ES at the program's segment
// and, unless it interrupted another entry, moves to the interrupt stack:
// an interrupt can come while DOS or the BIOS runs on a stack of its own.
// Then it calls kestra_dos_interrupt(slot) in C++, which runs the handler
// installed for that slot. Chaining to a saved vector, and the end of
// interrupt, are the handler's business, as the console decides them.
	.code16

	.section .bss.interrupt_stack, "aw", @nobits
	.balign	16
kestra_dos_interrupt_stack:
	.skip	KESTRA_DOS_INTERRUPT_STACK
kestra_dos_interrupt_stack_top:

	.section .bss
	.globl	kestra_dos_interrupt_depth
	.balign	2
kestra_dos_interrupt_depth:
	.skip	2
	.globl	kestra_dos_coprocessor_errors
kestra_dos_coprocessor_errors:
	.skip	2

	.section .text.interrupts, "ax"

.macro ENTRY name, slot, answer_ignore=0
	.globl	\name
\name:
	pushal
	push	%ds
	push	%es
	push	%fs
	push	%gs
	mov	%ss, %dx
	mov	%esp, %ecx
	mov	%cs, %ax
	mov	%ax, %ds
	mov	%ax, %es
	cmpw	$0, kestra_dos_interrupt_depth
	jne	1f
	mov	%ax, %ss
	movl	$kestra_dos_interrupt_stack_top, %esp
1:	incw	kestra_dos_interrupt_depth
	pushl	%ecx
	pushl	%edx
	cld
	pushl	$\slot
	calll	kestra_dos_interrupt
	addl	$4, %esp
	popl	%edx
	popl	%ecx
	decw	kestra_dos_interrupt_depth
	mov	%dx, %ss
	mov	%ecx, %esp
	pop	%gs
	pop	%fs
	pop	%es
	pop	%ds
.if \answer_ignore
	// DOS reads the answer from AL: 0, ignore.
	mov	%sp, %bp
	movb	$0, 28(%bp)
.endif
	popal
	iret
.endm

// Slots follow pc::Vector's order.
	ENTRY	kestra_dos_divide_error_entry, 0
	ENTRY	kestra_dos_overflow_entry, 1
	ENTRY	kestra_dos_timer_entry, 2
	ENTRY	kestra_dos_keyboard_entry, 3
	ENTRY	kestra_dos_critical_error_entry, 4, 1

// Ctrl-Break (1Bh) and DOS's Ctrl-C (23h): nothing happens, and DOS goes
// on with what it was doing. Neither key can end the program.
	.globl	kestra_dos_break_entry
kestra_dos_break_entry:
	iret

// The co-processor's error signal (IRQ 13, vector 75h). With the unit's
// exceptions masked it does not come; should anything unmask them, the
// raised flags are kept for the next status read, the flags are cleared so
// the signal drops, and both interrupt controllers are acknowledged.
	.globl	kestra_dos_coprocessor_entry
kestra_dos_coprocessor_entry:
	push	%ax
	fnstsw	%ax
	fnclex
	orw	%ax, %cs:kestra_dos_coprocessor_errors
	xor	%al, %al
	outb	%al, $0xf0
	mov	$0x20, %al
	outb	%al, $0xa0
	outb	%al, $0x20
	pop	%ax
	iret

	.section .note.GNU-stack, "", @progbits

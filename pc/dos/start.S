// KESTRA.COM's first instructions, at offset 100h of its one segment.
//
// DOS enters a .COM with CS = DS = ES = SS = the program segment prefix.
// The processor check comes first and in 8086 code, since the compiled
// program needs a 386: an older processor gets a short message through DOS
// and the program ends with function 00h, which every DOS version knows.
// Then the memory is checked before the stack or .bss is used beyond what
// DOS promised, .bss is zeroed and the machine's entry point is called; it
// never returns.
	.code16
	.section .text.start, "ax"
	.globl	_start, kestra_dos_on_386, kestra_dos_old_processor, kestra_dos_old_processor_end
_start:
	pushf
	pop	%ax
	mov	%ax, %cx
	and	$0x0fff, %ax		// an 8086 keeps bits 12 to 15 of FLAGS set
	push	%ax
	popf
	pushf
	pop	%ax
	and	$0xf000, %ax
	cmp	$0xf000, %ax
	je	.Lold_processor
	mov	%cx, %ax
	or	$0xf000, %ax		// a 286 in real mode keeps them clear
	push	%ax
	popf
	pushf
	pop	%ax
	push	%cx
	popf
	test	$0xf000, %ax
	jz	.Lold_processor

	// A 386 or later from here on.
kestra_dos_on_386:
	cld
	movzwl	%sp, %esp
	// Paragraphs DOS gave us: the segment past our block, at PSP:02h.
	movw	0x02, %ax
	mov	%cs, %bx
	sub	%bx, %ax
	cmpw	$kestra_dos_paragraphs_needed, %ax
	jb	.Lno_memory
	cmpw	$0x1000, %ax
	jae	1f
	// Less than a whole segment: the stack starts at the block's end.
	shl	$4, %ax
	movzwl	%ax, %esp
1:
	movl	$__bss_start, %edi
	movl	$__bss_end, %ecx
	subl	%edi, %ecx
	xor	%eax, %eax
	rep stosb
	calll	kestra_dos_main
	hlt

.Lno_memory:
	// The same refusal the console makes when DOS has too little memory,
	// made here because there is not even room to run the console.
	mov	$0xb800, %ax
	mov	%ax, %es
	xor	%di, %di
	mov	$kestra_dos_no_memory_message, %si
	mov	$0x1f, %ah
2:	lodsb
	test	%al, %al
	jz	3f
	stosw
	jmp	2b
3:	xor	%ah, %ah		// the end of a refusal, as the console's
	int	$0x21

.Lold_processor:
kestra_dos_old_processor:
	mov	$.Lold_processor_message, %dx
	mov	$0x09, %ah
	int	$0x21
	xor	%ah, %ah
	int	$0x21
kestra_dos_old_processor_end:

.Lold_processor_message:
	.ascii	"Requires an 80386 or later processor\r\n$"
kestra_dos_no_memory_message:
	.asciz	"Program too big to fit in memory"

	.section .note.GNU-stack, "", @progbits

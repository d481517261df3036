// The first instructions of a packed KESTRA.COM: they unpack the program's
// image, LZ4-compressed behind them in the file, to offset 100h, where the
// linker placed it, and jump to its start (start.S), which then finds the
// segment as DOS left it. Any PC runs this far: 8086 code only, so that the
// start-up's processor check still refuses a processor older than a 386.
//
// The file, as pc/dos/tools/pack_com.cpp writes it:
//
//   0100  this code
//         packed_bytes, copy_offset     (words the packer fills in)
//         the packed image (one LZ4 block)
//
// The output overwrites this code, so the code and the packed image are
// first copied to copy_offset, just past the image, and the unpacking runs
// there. That copy needs memory DOS may not have given: with too little,
// the start-up's own memory refusal is made here.
	.code16
	.section .text.unpack, "ax"
	.globl	_start, kestra_dos_unpack_end
_start:
	cld
	// Paragraphs DOS gave us: the segment past our block, at PSP:02h.
	mov	0x02, %ax
	mov	%cs, %bx
	sub	%bx, %ax
	cmp	$0x1000, %ax
	jae	1f
	mov	copy_offset, %bx
	add	$(packed - _start + 0x100), %bx	// the copy's end, and room for the stack
	jc	.Lno_memory
	add	packed_bytes, %bx
	jc	.Lno_memory
	mov	$4, %cl
	shr	%cl, %bx
	cmp	%bx, %ax
	jbe	.Lno_memory
1:
	// Copy this code, the words and the packed image, from the end down:
	// the copy lies above them and may overlap them.
	mov	packed_bytes, %cx
	add	$(packed - _start), %cx
	mov	$_start, %si
	add	%cx, %si
	dec	%si
	mov	copy_offset, %di
	add	%cx, %di
	dec	%di
	std
	rep movsb
	cld
	mov	copy_offset, %ax
	add	$(.Lunpack - _start), %ax
	jmp	*%ax

	// From here on in the copy; the words are read before the output
	// reaches them.
.Lunpack:
	mov	copy_offset, %si
	add	$(packed - _start), %si
	mov	packed_bytes, %bp
	add	%si, %bp		// the end of the packed image
	mov	$0x100, %di
	// An LZ4 sequence: a token (the literals' length, the match's length
	// less 4, four bits each, 15 meaning more bytes follow), the literals,
	// and, except in the last sequence, a match: a 16-bit distance back
	// into the output and bytes copied from there, overlapping if need be.
.Lsequence:
	lodsb
	mov	%al, %dl
	mov	$4, %cl
	shr	%cl, %al
	call	.Llength
	rep movsb
	cmp	%bp, %si
	jae	.Lunpacked
	lodsw
	mov	%ax, %bx
	mov	%dl, %al
	and	$0x0f, %al
	call	.Llength
	add	$4, %cx
	push	%si
	mov	%di, %si
	sub	%bx, %si
	rep movsb
	pop	%si
	jmp	.Lsequence

// A length from its four bits in AL, and the bytes that follow at SI while
// they are 255: into CX.
.Llength:
	xor	%ah, %ah
	mov	%ax, %cx
	cmp	$15, %al
	jne	3f
2:	lodsb
	add	%ax, %cx
	cmp	$255, %al
	je	2b
3:	ret

.Lunpacked:
	mov	$0x100, %ax
	jmp	*%ax

.Lno_memory:
	// The start-up's memory refusal, as start.S makes it.
	mov	$0xb800, %ax
	mov	%ax, %es
	xor	%di, %di
	mov	$.Lno_memory_message, %si
	mov	$0x1f, %ah
4:	lodsb
	test	%al, %al
	jz	5f
	stosw
	jmp	4b
5:	xor	%ah, %ah
	int	$0x21
kestra_dos_unpack_end:

.Lno_memory_message:
	.asciz	"Program too big to fit in memory"

	.balign	2
packed_bytes:
	.word	0
copy_offset:
	.word	0
packed:

	.section .note.GNU-stack, "", @progbits

// GCC's real-arithmetic helpers for the DOS build (libgcc's soft-float
// names and conventions), each a few bytes: it names its operation and
// jumps to the entry code for its operands, which calls the `run` of the
// path in force (kestra_real_run) with the operands widened to 64 bits:
//
//   uint64_t run(RealOperation operation, uint64_t a, uint64_t b)
//
// The compiler calls the helpers with a 32-bit call, operands on the stack
// above the return address; a result comes back in EAX, or EDX:EAX, as
// `run` leaves it. A comparison answers -1, 0 or 1 for less, equal and
// greater, and for an unordered pair what makes its relation false: 1 for
// ==, !=, < and <=, -1 for > and >=.
//
// The operation numbers are RealOperation's (pc/dos/real_operations.hpp).
	.code16

#define ADD_SINGLE 0
#define SUBTRACT_SINGLE 1
#define MULTIPLY_SINGLE 2
#define ADD_DOUBLE 3
#define SUBTRACT_DOUBLE 4
#define MULTIPLY_DOUBLE 5
#define WIDEN 6
#define NARROW 7
#define DOUBLE_FROM_INT64 8
#define DOUBLE_FROM_UINT32 9
#define SINGLE_FROM_UINT32 10
#define TRUNCATE_TO_INT64 11
#define TRUNCATE_TO_INT32 12
#define COMPARE_SINGLE_QUIET 13
#define COMPARE_SINGLE_SIGNALLING 14
#define COMPARE_DOUBLE_QUIET 15
#define COMPARE_DOUBLE_SIGNALLING 16

// A helper: AL is its operation (AH a comparison's unordered answer). Each
// has a section of its own, so the link keeps only those the code calls.
#define HELPER(name, operation, entry) \
	.section .text.name, "ax"; .globl name; name: movb $(operation), %al; jmp entry
#define COMPARISON(name, operation, unordered, entry) \
	.section .text.name, "ax"; .globl name; \
	name: movw $(((unordered) & 0xff) << 8 | (operation)), %ax; jmp entry

HELPER(__addsf3, ADD_SINGLE, two_singles)
HELPER(__subsf3, SUBTRACT_SINGLE, two_singles)
HELPER(__mulsf3, MULTIPLY_SINGLE, two_singles)
HELPER(__adddf3, ADD_DOUBLE, two_doubles)
HELPER(__subdf3, SUBTRACT_DOUBLE, two_doubles)
HELPER(__muldf3, MULTIPLY_DOUBLE, two_doubles)
HELPER(__extendsfdf2, WIDEN, one_single)
HELPER(__truncdfsf2, NARROW, one_double)
HELPER(__floatdidf, DOUBLE_FROM_INT64, one_double)
HELPER(__floatunsidf, DOUBLE_FROM_UINT32, one_single)
HELPER(__floatunsisf, SINGLE_FROM_UINT32, one_single)
HELPER(__fixdfdi, TRUNCATE_TO_INT64, one_double)
HELPER(__fixdfsi, TRUNCATE_TO_INT32, one_double)
// As GCC's own x87 code converts to unsigned: through a 64-bit whole number.
HELPER(__fixunsdfsi, TRUNCATE_TO_INT64, one_double)

COMPARISON(__eqsf2, COMPARE_SINGLE_QUIET, 1, two_single_comparison)
COMPARISON(__nesf2, COMPARE_SINGLE_QUIET, 1, two_single_comparison)
COMPARISON(__ltsf2, COMPARE_SINGLE_SIGNALLING, 1, two_single_comparison)
COMPARISON(__lesf2, COMPARE_SINGLE_SIGNALLING, 1, two_single_comparison)
COMPARISON(__gtsf2, COMPARE_SINGLE_SIGNALLING, -1, two_single_comparison)
COMPARISON(__gesf2, COMPARE_SINGLE_SIGNALLING, -1, two_single_comparison)
COMPARISON(__eqdf2, COMPARE_DOUBLE_QUIET, 1, two_double_comparison)
COMPARISON(__nedf2, COMPARE_DOUBLE_QUIET, 1, two_double_comparison)
COMPARISON(__ltdf2, COMPARE_DOUBLE_SIGNALLING, 1, two_double_comparison)
COMPARISON(__ledf2, COMPARE_DOUBLE_SIGNALLING, 1, two_double_comparison)
COMPARISON(__gtdf2, COMPARE_DOUBLE_SIGNALLING, -1, two_double_comparison)
COMPARISON(__gedf2, COMPARE_DOUBLE_SIGNALLING, -1, two_double_comparison)

	.text

// Entry code. On entry [ESP] is the caller's return address and the
// operands follow at ESP+4; each push moves them 4 bytes further up. A push
// from memory reads its operand at ESP as it was before the push.

// Two singles at +4 and +8.
two_singles:
	movzbl	%al, %eax
	pushl	$0
	pushl	12(%esp)		// b
	pushl	$0
	pushl	16(%esp)		// a
	jmp	call_run

// Two doubles at +4 and +12.
two_doubles:
	movzbl	%al, %eax
	pushl	16(%esp)		// b, high half
	pushl	16(%esp)		// b, low half
	pushl	16(%esp)		// a, high half
	pushl	16(%esp)		// a, low half
	jmp	call_run

// One double or 64-bit whole number at +4.
one_double:
	movzbl	%al, %eax
	pushl	$0
	pushl	$0
	pushl	16(%esp)		// a, high half
	pushl	16(%esp)		// a, low half
	jmp	call_run

// One single or 32-bit whole number at +4.
one_single:
	movzbl	%al, %eax
	pushl	$0
	pushl	$0
	pushl	$0
	pushl	16(%esp)		// a
	// fall through

// Operands pushed, the operation in EAX: run(operation, a, b), then back to
// the helper's caller with run's result.
call_run:
	pushl	%eax
	calll	*kestra_real_run
	addl	$20, %esp
	retl

// The comparisons keep their unordered answer on the stack meanwhile.
two_single_comparison:
	movsbl	%ah, %edx
	movzbl	%al, %eax
	pushl	%edx
	pushl	$0
	pushl	16(%esp)		// b
	pushl	$0
	pushl	20(%esp)		// a
	jmp	call_run_and_order

two_double_comparison:
	movsbl	%ah, %edx
	movzbl	%al, %eax
	pushl	%edx
	pushl	20(%esp)		// b, high half
	pushl	20(%esp)		// b, low half
	pushl	20(%esp)		// a, high half
	pushl	20(%esp)		// a, low half
	// fall through

// run's Order is the answer, but for unordered (2).
call_run_and_order:
	pushl	%eax
	calll	*kestra_real_run
	addl	$20, %esp
	popl	%edx
	cmpl	$2, %eax
	jne	1f
	movl	%edx, %eax
1:	retl

	.section .note.GNU-stack, "", @progbits

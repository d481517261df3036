# Start-up of a small .COM test tool: DS = ES = SS = CS on entry. Clears
# .bss, calls main with a 32-bit call (GCC's 16-bit code returns with a
# 32-bit ret) and ends through DOS with main's value as the exit code.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    calll main
    mov $0x4c, %ah
    int $0x21

/* One segment loaded at offset 100h, after the program segment prefix. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
psp_command_tail = 0x80;
SECTIONS {
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.group) }
}

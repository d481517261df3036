/* KESTRA.COM: one segment, loaded at offset 100h behind the program segment
   prefix. Code, constants and data are the file; .bss follows them, the
   display copies last, then the main stack up to the segment's end. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing needs running before the entry point: a constructor would be
       silently skipped, so there must be none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "KESTRA.COM has static constructors, which nothing runs")
    __file_end = .;

    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        /* The interrupt stack comes first: the end wipes .bss above it
           while it may still be running on it. */
        *(.bss.interrupt_stack)
        __wipe_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
    }

    /* The console's view of the displayed page and the copy of what was
       last written out, zeroed and wiped with .bss (KESTRA.COM only; the
       test tools have no console). The console finds a
       page at its offset from the start of display memory, so the view
       lies at least that far into the segment: 7000h for page 7 of an
       80-column mode. */
    . = KESTRA_DOS_DISPLAY_VIEWS ? MAX(., 0x7000) : .;
    kestra_dos_display_view = .;
    . += KESTRA_DOS_DISPLAY_VIEWS * 4096;
    kestra_dos_display_copy = .;
    . += KESTRA_DOS_DISPLAY_VIEWS * 4096;
    __bss_end = .;

    /* Paragraphs the program needs to run at all: image, .bss and the
       least stack. */
    kestra_dos_paragraphs_needed = (__bss_end + KESTRA_DOS_LEAST_STACK + 15) / 16;
    ASSERT(__bss_end + KESTRA_DOS_LEAST_STACK <= 0x10000, "KESTRA.COM leaves too little stack in its segment")

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*)
    }
}

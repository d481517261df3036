// TRAP.COM: the console on the DOS PC, ended by a real processor trap: a
// division by zero ("TRAP D") or an overflow caught by INTO ("TRAP O").
// The error report and the whole end then run inside the trap, on the
// interrupt stack, while the tone still sounding plays to its end.
#include "pc/dos/dos_pc.hpp"
#include "trap_body.hpp"

namespace {

constinit pc::dos::DosPc g_machine;

void divide_by_zero() {
    asm volatile("xorl %%edx, %%edx\n\txorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\tdivl %%ecx" ::
                     : "eax", "ecx", "edx", "cc");
}

void overflow() {
    asm volatile("movb $0x7f, %%al\n\taddb $1, %%al\n\tinto" ::: "eax", "cc");
}

void trap_sequence() {
    trap_test::before_the_trap();
    // The first letter after the blanks: a shell may add words or blanks
    // behind it (DOSBox's LOADFIX repeats the last word and adds a blank).
    const auto tail = g_machine.command_tail();
    std::size_t first = 0;
    while (first < tail.size() && tail[first] == ' ') {
        ++first;
    }
    const bool divide = first < tail.size() && (tail[first] == 'D' || tail[first] == 'd');
    if (divide) {
        divide_by_zero();
    } else {
        overflow();
    }
    console::end_program();
}

} // namespace

extern "C" [[noreturn]] void kestra_dos_main() {
    g_machine.start();
    console::run_program(g_machine, &trap_sequence);
}

extern "C" void kestra_dos_interrupt(std::uint32_t slot) {
    g_machine.interrupt(slot);
}

// KESTRA.COM's entry point, called by start.S with the segment set up and
// .bss zeroed, and the C++ side of every interrupt entry.
#include "lock/program.hpp"
#include "pc/dos/dos_pc.hpp"

namespace {

constinit pc::dos::DosPc g_machine;

} // namespace

extern "C" [[noreturn]] void kestra_dos_main() {
    g_machine.start();
    run_kestra(g_machine);
}

extern "C" void kestra_dos_interrupt(std::uint32_t slot) {
    g_machine.interrupt(slot);
}

// The floor: the least a program can do that wakes at every tick boundary
// of the BIOS clock, as kestra does while it waits at its lock screen. It
// works the boundary out from the wall clock as kestra does, sleeps until
// it and does nothing else: one system call a wake. The benchmarks run it
// beside kestra and measure both the same way, so a figure is read against
// what this machine, loaded as it is just then, charges for a wake.
#include "pc/host/bios_clock.hpp"

#include <ctime>

int main() {
    for (;;) {
        const timespec boundary = pc::host::read_bios_clock().next_boundary;
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &boundary, nullptr);
    }
}

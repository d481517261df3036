// The floor: the least a program can do that waits, as kestra does at its
// lock screen, for the next tick boundary of the BIOS clock or a key on its
// terminal, whichever comes first. It works the boundary out from the wall
// clock as kestra does and blocks in one system call a wake, the terminal
// watched all the while; keys are read and dropped. The benchmarks run it
// beside kestra and measure both the same way, so a figure is read against
// what this machine, loaded as it is just then, charges for such a wake.
//
//   floor_program               the floor, on its standard input
//   floor_program --sleep-only  a bare sleeper, watching no terminal
#include "pc/host/bios_clock.hpp"
#include "pc/host/monotonic_clock.hpp"

#include <ctime>
#include <string_view>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// A wake ends just after the boundary, as kestra's does.
constexpr long boundary_margin_ns = 50'000;

timespec until_next_boundary() {
    return pc::host::timespec_from(std::chrono::nanoseconds(
        pc::host::read_bios_clock().nanoseconds_to_boundary + boundary_margin_ns));
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--sleep-only") {
        for (;;) {
            const timespec boundary = pc::host::read_bios_clock().next_boundary;
            clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &boundary, nullptr);
        }
    }
    const int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    if (events < 0 || epoll_ctl(events, EPOLL_CTL_ADD, STDIN_FILENO, &watch) != 0) {
        return 1;
    }
    for (;;) {
        const timespec timeout = until_next_boundary();
        epoll_event ready{};
        if (epoll_pwait2(events, &ready, 1, &timeout, nullptr) > 0) {
            char keys[256];
            if (read(STDIN_FILENO, keys, sizeof keys) <= 0) {
                return 0;
            }
        }
    }
}

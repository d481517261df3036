// kestra: locks the terminal it runs in.
#include "pc/host/front_door.hpp"
#include "pc/host/secret_memory.hpp"
#include "program.hpp"

// The password on the command line leaves /proc/PID/cmdline before any
// library sets itself up.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const hide_command_line)(
    int, char**, char**) = &pc::host::hide_command_line;

int main(int argc, char** argv) {
    return pc::host::front_door(argc, argv, [](pc::Machine& machine) { run_kestra(machine); });
}

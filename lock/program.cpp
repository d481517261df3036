#include "lock/program.hpp"

#include "console/console.hpp"
#include "lock/lock.hpp"

void run_kestra(pc::Machine& machine) {
    console::run_program(machine, &lock::main_sequence);
}

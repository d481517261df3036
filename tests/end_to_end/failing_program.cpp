// A program whose console operation fails at once, run by kestra's own
// front in place of the lock program: how kestra ends after an error
// report.
#include "console/console.hpp"
#include "lock/program.hpp"

namespace {

void failing_sequence() {
    console::start_program();
    console::at(console::ProgramLocation{24});
    // No such colour: error 5.
    console::set_colours(99, 1, 1);
    console::end_program();
}

} // namespace

void run_kestra(pc::Machine& machine) {
    console::run_program(machine, &failing_sequence);
}

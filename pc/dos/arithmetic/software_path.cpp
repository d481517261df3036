// The choice between the two paths for reals, made once by the start-up.
//
// The DOS build compiles every source with -msoft-float, so each real
// operation is a call of one of GCC's helpers (compiler_helpers.S), which
// hands it to the path in force: the co-processor, unless the start-up has
// called use_software_arithmetic(). So one binary, with one copy of the
// program, runs with or without a co-processor, with the same bits and
// flags.
#include "pc/dos/arithmetic.hpp"
#include "pc/dos/real_operations.hpp"

// Called by the helpers' entry code.
extern "C" {
constinit pc::dos::RealRun kestra_real_run = &pc::dos::coprocessor::run;
}

namespace pc::dos {

void use_software_arithmetic() {
    kestra_real_run = &software::run;
    software::reset();
}

NumericStatus take_software_numeric_status() {
    return software::take_status();
}

void reset_software_arithmetic() {
    software::reset();
}

} // namespace pc::dos

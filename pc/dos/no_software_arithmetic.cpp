// The build without a software path for reals: the co-processor's
// instructions run as compiled, whatever the start-up decided.
#include "pc/dos/arithmetic.hpp"

namespace pc::dos {

bool use_software_arithmetic() {
    return false;
}

NumericStatus take_software_numeric_status() {
    return {};
}

void reset_software_arithmetic() {}

} // namespace pc::dos

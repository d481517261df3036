// Real arithmetic without a co-processor.
//
// The start-up decides once whether the co-processor is used, from the `87`
// variable and the BIOS equipment list (pc::dos::coprocessor_in_use). When
// it is not, it calls use_software_arithmetic() before anything computes
// with reals. A machine whose software path has taken over asks it, not the
// unit, for the sticky flags and the reset.
#pragma once

#include "pc/pc.hpp"

namespace pc::dos {

// The first letter of `87` (F: none; Y or T: one is fitted), else the
// equipment list's bit 1.
bool coprocessor_in_use(EnvironmentValue variable_87, bool equipment_list_coprocessor);

// Takes over real arithmetic from the co-processor.
void use_software_arithmetic();
NumericStatus take_software_numeric_status();
void reset_software_arithmetic();

} // namespace pc::dos

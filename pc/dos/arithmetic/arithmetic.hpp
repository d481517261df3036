// How the DOS build does its real arithmetic.
//
// The console, the lock program and the machine are compiled with GCC's
// -msoft-float: every real operation is a call to one of the compiler's
// helpers (__addsf3, __muldf3, __ltsf2, ...), which this part defines. Each
// helper runs the operation on the numeric co-processor, or in integer code
// once use_software_arithmetic() has been called. So one binary, with one
// copy of the program, runs with or without a co-processor, and both paths
// give the same bits and raise the same flags.
#pragma once

#include "pc/dos/real_operations.hpp"
#include "pc/pc.hpp"

namespace pc::dos {

// The start-up's choice, made once before the program's first real
// operation: the `87` variable's first letter, in either case (F: there is
// none; Y or T: one is fitted), otherwise the machine's equipment list.
bool coprocessor_to_be_used(Machine& machine);

// From now on every real operation runs in software; the co-processor is
// never touched. Its undo, at the end, goes back to the co-processor path,
// the one in force when the program starts.
void use_software_arithmetic();
void use_coprocessor_arithmetic();
bool software_arithmetic_in_use();

// Machine::take_numeric_status and Machine::reset_numeric_unit for DOS:
// the sticky flags of whichever path is in use.
NumericStatus take_numeric_status();
void reset_numeric_unit();

// The path in force.
const RealOperations& real_operations();

} // namespace pc::dos

// The program's entry point, shared by every machine it runs on: the start
// sequence, which hands over to the lock program's main sequence.
#pragma once

namespace pc {
class Machine;
}

[[noreturn]] void run_kestra(pc::Machine& machine);

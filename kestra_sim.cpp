// kestra-sim: the real program on the simulated PC, scripted keys in,
// screens and tones out.
#include "pc/sim/front_door.hpp"
#include "program.hpp"

#include <iostream>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return pc::sim::front_door(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, std::cout, std::cerr);
}

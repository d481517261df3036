// kestra: locks the terminal it runs in.
#include "pc/host/front_door.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
    return pc::host::front_door(argc, argv, [](pc::Machine& machine) { run_kestra(machine); });
}

// VEC.COM: prints the interrupt vectors KESTRA.COM may touch, one a line:
// "08 F000:FEA5".
#include "dos.hpp"

using namespace tools;

namespace {

// Only the low four bits count, so callers shift the wanted digit down and need not mask off the
// rest.
char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

} // namespace

extern "C" [[noreturn]] void kestra_dos_main() {
    for (const std::uint8_t number : watched_vectors) {
        const FarPointer target = get_vector(number);
        // Exactly 14 characters with no terminating zero, since write_out takes a length.
        char line[14];
        line[0] = hex_digit(number >> 4);
        line[1] = hex_digit(number);
        line[2] = ' ';
        for (int i = 0; i < 4; ++i) {
            // Shifts of 12, 8, 4 and 0 put the highest digit first: F000 gives F, 0, 0, 0.
            line[3 + i] = hex_digit(target.segment >> (12 - 4 * i));
            line[8 + i] = hex_digit(target.offset >> (12 - 4 * i));
        }
        line[7] = ':';
        line[12] = '\r';
        line[13] = '\n';
        write_out(line, sizeof line);
    }
    exit_with(0);
}

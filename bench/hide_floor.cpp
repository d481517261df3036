// The floor of the command-line window: a program that does nothing but
// hide its arguments at pre-init, as kestra does, linked the way kestra is
// (the C and C++ libraries, nothing else). What it shows for is the
// kernel's execve and the dynamic loader's own start, which no program
// linked against the shared C library can shorten; the attack benchmark
// prints it beside kestra's window for reference.
#include <cstring>

namespace {

void hide(int argc, char** argv, char**) {
    for (int i = 1; i < argc; ++i) {
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const hide_at_preinit)(int, char**,
                                                                            char**) = &hide;

} // namespace

int main() {
    return 0;
}

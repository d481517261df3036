// A failed check's report in hosted builds: the only part of the console
// that uses the hosted library, and so never built for the DOS PC.
#include "verify.hpp"

#include <cstdio>

namespace console::detail {

void report_failed_verification(const char* expression, const char* file, int line) noexcept {
    std::fprintf(stderr, "KESTRA_VERIFY(%s) failed at %s:%d\n", expression, file, line);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace console::detail

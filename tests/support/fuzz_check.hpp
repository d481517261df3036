// A fuzz target's verdict: a difference from what must hold ends the run
// at once, so that libFuzzer keeps the input and the replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kestra::testing {

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "difference: %s\n", what);
        std::abort();
    }
}

} // namespace kestra::testing

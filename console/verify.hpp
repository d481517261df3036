// Impossible states stop the machine at once: they are faults of the
// program itself, never of its user or its machine. A hosted build says
// first which check failed and where, on stderr; a freestanding one (the
// DOS PC's) has nowhere to say it and only traps.
#pragma once

#if __STDC_HOSTED__

namespace console::detail {
// Defined in verify_report.cpp, which only hosted builds compile.
[[noreturn]] void report_failed_verification(const char* expression, const char* file,
                                             int line) noexcept;
} // namespace console::detail

#define KESTRA_VERIFY(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::console::detail::report_failed_verification(#condition, __FILE__, __LINE__);         \
        }                                                                                          \
    } while (false)

#else

#define KESTRA_VERIFY(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

#endif

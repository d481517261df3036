// Impossible states stop the machine at once: they are faults of the
// program itself, never of its user or its machine.
#pragma once

#define KESTRA_VERIFY(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

// Wiping memory that held typed or secret bytes. explicit_bzero is a store
// the compiler may not drop, even when the memory is never read again.
#pragma once

#include <cstddef>
#include <string.h>

namespace pc::kit {

inline void wipe(void* bytes, std::size_t size) {
    if (size != 0) {
        explicit_bzero(bytes, size);
    }
}

} // namespace pc::kit

// Reaching past the program's own segment from 16-bit code that GCC
// writes: it cannot address another segment from C++, and assumes ES = DS,
// so these go through FS. Shared by the DOS PC and the DOS test tools.
#pragma once

#include <cstdint>

namespace pc::dos {

inline std::uint16_t program_segment() {
    std::uint16_t segment;
    asm("mov %%cs, %0" : "=r"(segment));
    return segment;
}

// A pointer into the program's own segment at a fixed offset, which the
// compiler must not take for a null pointer's neighbour.
template <typename T>
T* near_pointer(std::uint16_t offset) {
    std::uintptr_t address = offset;
    asm("" : "+r"(address));
    return reinterpret_cast<T*>(address);
}

inline std::uint8_t far_read8(std::uint16_t segment, std::uint32_t offset) {
    std::uint8_t value;
    asm volatile("mov %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "r"(offset));
    return value;
}

inline std::uint16_t far_read16(std::uint16_t segment, std::uint32_t offset) {
    std::uint16_t value;
    asm volatile("mov %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(value) : "r"(segment), "r"(offset));
    return value;
}

inline std::uint32_t far_read32(std::uint16_t segment, std::uint32_t offset) {
    std::uint32_t value;
    asm volatile("mov %1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(value) : "r"(segment), "r"(offset));
    return value;
}

inline void far_write16(std::uint16_t segment, std::uint32_t offset, std::uint16_t value) {
    asm volatile("mov %0, %%fs\n\tmovw %2, %%fs:(%1)" ::"r"(segment), "r"(offset), "r"(value)
                 : "memory");
}

inline void far_write32(std::uint16_t segment, std::uint32_t offset, std::uint32_t value) {
    asm volatile("mov %0, %%fs\n\tmovl %2, %%fs:(%1)" ::"r"(segment), "r"(offset), "r"(value)
                 : "memory");
}

inline void far_write8(std::uint16_t segment, std::uint32_t offset, std::uint8_t value) {
    asm volatile("mov %0, %%fs\n\tmovb %2, %%fs:(%1)" ::"r"(segment), "r"(offset), "q"(value)
                 : "memory");
}

} // namespace pc::dos

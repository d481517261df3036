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

// An interrupt vector: offset, then segment, as the table holds it.
struct FarPointer {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    friend constexpr bool operator==(FarPointer, FarPointer) = default;
};

// DOS function 35h: get an interrupt vector (DOS 2 and later).
inline FarPointer dos_get_vector(std::uint8_t number) {
    std::uint16_t offset;
    std::uint16_t segment;
    asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %1\n\tpopw %%es"
                 : "=b"(offset), "=r"(segment)
                 : "a"(static_cast<std::uint16_t>(0x3500 | number))
                 : "memory", "cc");
    return FarPointer{offset, segment};
}

// DOS function 25h: set an interrupt vector (DOS 2 and later).
inline void dos_set_vector(std::uint8_t number, FarPointer target) {
    asm volatile("pushw %%ds\n\tmov %2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<std::uint16_t>(0x2500 | number)), "d"(target.offset),
                   "b"(target.segment)
                 : "memory", "cc");
}

} // namespace pc::dos

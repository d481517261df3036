// The few DOS and BIOS services the test tools use, for freestanding
// 16-bit code built like KESTRA.COM.
#pragma once

#include "pc/dos/real_mode.hpp"

#include <cstddef>
#include <cstdint>

namespace tools {

using pc::dos::far_read16;
using pc::dos::far_read8;
using pc::dos::far_write16;
using pc::dos::far_write8;
using pc::dos::near_pointer;
using pc::dos::program_segment;

using FarPointer = pc::dos::FarPointer;

// The vectors KESTRA.COM sets, chains or must leave as it found them: the
// recorder keeps them with each screen, VEC.COM lists them.
inline constexpr std::uint8_t watched_vectors[8] = {0x00, 0x04, 0x08, 0x09, 0x1B, 0x23, 0x24, 0x75};

inline FarPointer get_vector(std::uint8_t number) {
    return pc::dos::dos_get_vector(number);
}

inline void set_vector(std::uint8_t number, FarPointer target) {
    pc::dos::dos_set_vector(number, target);
}

// Writes to standard output, which the batch file may redirect.
inline void write_out(const char* text, std::size_t length) {
    std::uint16_t ax = 0x4000;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(std::uint16_t{1}), "c"(static_cast<std::uint16_t>(length)),
                   "d"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(text)))
                 : "memory", "cc");
}

// A new file, or 0xFFFF when it cannot be made.
inline std::uint16_t create_file(const char* name) {
    std::uint16_t ax = 0x3C00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "c"(std::uint16_t{0}),
                   "d"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name)))
                 : "memory");
    return failed ? 0xFFFF : ax;
}

inline std::uint16_t open_file(const char* name) {
    std::uint16_t ax = 0x3D00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "d"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name)))
                 : "memory");
    return failed ? 0xFFFF : ax;
}

inline std::uint16_t read_file(std::uint16_t handle, void* buffer, std::uint16_t bytes) {
    std::uint16_t ax = 0x3F00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(bytes),
                   "d"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(buffer)))
                 : "memory");
    return failed ? 0 : ax;
}

// Writes from another segment: DS:DX is the source.
inline void write_file_far(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset,
                           std::uint16_t bytes) {
    std::uint16_t ax = 0x4000;
    asm volatile("pushw %%ds\n\tmov %[segment], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "b"(handle), "c"(bytes), "d"(offset), [segment] "S"(segment)
                 : "memory", "cc");
}

inline void close_file(std::uint16_t handle) {
    std::uint16_t ax = 0x3E00;
    asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
}

[[noreturn]] inline void exit_with(std::uint8_t code) {
    asm volatile("int $0x21" ::"a"(static_cast<std::uint16_t>(0x4C00 | code)) : "memory");
    __builtin_unreachable();
}

// Stays resident with the first `paragraphs` of the program's memory.
[[noreturn]] inline void stay_resident(std::uint16_t paragraphs) {
    asm volatile("int $0x21" ::"a"(std::uint16_t{0x3100}), "d"(paragraphs) : "memory");
    __builtin_unreachable();
}

inline void free_memory(std::uint16_t segment) {
    std::uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmov %1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(segment)
                 : "memory", "cc");
}

} // namespace tools

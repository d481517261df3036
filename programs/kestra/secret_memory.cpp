/*
 * Moves the command line's arguments into static memory of the program and locks memory against
 * swapping. `lock_secret_memory` tries the whole process first and falls back to
 * `lock_secret_regions`, which finds the writable segments through the dynamic loader and the
 * stack and heap through the kernel's map, then locks them one by one. Refusals are gathered as
 * text and do not stop the remaining attempts.
 */
#include "secret_memory.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kestra {

namespace {

constexpr std::size_t private_argument_bytes = 64 * 1024;
// Static and initialised at compile time, so it is usable before any constructor has run and none
// resets it afterwards.
alignas(4096) constinit char private_arguments[private_argument_bytes];

struct Region {
    std::uintptr_t start;
    std::uintptr_t end;
};

bool lock_region(Region region, std::string& refused, const char* name) {
    const long page = ::sysconf(_SC_PAGESIZE);
    // Rounded down to a page boundary: with 4096-byte pages, 0x5012 becomes 0x5000. The mask
    // relies on the page size being a power of two.
    const std::uintptr_t start = region.start & ~static_cast<std::uintptr_t>(page - 1);
    if (region.end <= start) {
        return true;
    }
    // With MLOCK_ONFAULT a page is locked once it is touched, so untouched pages are not brought
    // into memory here.
    if (::mlock2(reinterpret_cast<void*>(start), region.end - start, MLOCK_ONFAULT) == 0) {
        return true;
    }
    if (!refused.empty()) {
        refused += "; ";
    }
    refused += std::string(name) + ": " + std::strerror(errno);
    return false;
}

// The first object dl_iterate_phdr reports is the program itself.
int find_program_data(dl_phdr_info* info, std::size_t, void* regions) {
    auto& found = *static_cast<std::pair<Region*, int>*>(regions);
    for (int i = 0; i < info->dlpi_phnum && found.second < 4; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && (header.p_flags & PF_W) != 0) {
            const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
            // The size in memory, not in the file, so that zero-initialised data such as
            // `private_arguments` is covered.
            found.first[found.second++] = Region{start, start + header.p_memsz};
        }
    }
    // A nonzero result ends the iteration, which leaves the libraries' segments out.
    return 1;
}

// The main thread's stack and the heap, from the kernel's map of the process.
bool find_named_region(const char* name, Region& region) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return false;
    }
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (std::strstr(line, name) != nullptr && std::sscanf(line, "%lx-%lx", &start, &end) == 2) {
            region = Region{start, end};
            found = true;
        }
    }
    std::fclose(maps);
    return found;
}

} // namespace

// Runs before the sanitizers' interceptors may be ready, so it copies and
// wipes by hand.
__attribute__((no_sanitize("address", "thread", "undefined"))) void
hide_command_line(int argc, char** argv, char**) {
    std::size_t needed = 0;
    for (int i = 1; i < argc; ++i) {
        needed += std::strlen(argv[i]) + 1;
    }
    // Tested before anything moves, so either all arguments move or none do. The count includes
    // each closing NUL: `-p` and `abc` need 3 + 4 = 7 bytes.
    if (needed > private_argument_bytes) {
        return;
    }
    char* next = private_arguments;
    for (int i = 1; i < argc; ++i) {
        char* original = argv[i];
        char* copy = next;
        std::size_t length = 0;
        for (; original[length] != '\0'; ++length) {
            copy[length] = original[length];
        }
        copy[length] = '\0';
        next += length + 1;
        argv[i] = copy;
        // Must follow the copy, since it stops at the first NUL and destroys the text. Writing
        // through volatile keeps the compiler from dropping the stores.
        for (volatile char* byte = original; *byte != '\0'; ++byte) {
            *byte = '\0';
        }
    }
}

MemoryLocking lock_secret_memory() {
    // MCL_CURRENT covers only what is mapped now; memory mapped later is not locked by this call.
    if (::mlockall(MCL_CURRENT | MCL_ONFAULT) == 0) {
        return MemoryLocking{MemoryLocked::everything, {}};
    }
    MemoryLocking regions = lock_secret_regions();
    regions.refused = "all memory: " + std::string(std::strerror(errno)) +
                      (regions.refused.empty() ? "" : "; " + regions.refused);
    return regions;
}

MemoryLocking lock_secret_regions() {
    MemoryLocking result;
    bool any_locked = false;
    const auto lock = [&](Region region, const char* name) {
        // `lock_region` stands first so that it still runs after an earlier region was locked; the
        // other way round, `||` would skip it.
        any_locked = lock_region(region, result.refused, name) || any_locked;
    };
    Region data[4]{};
    std::pair<Region*, int> found{data, 0};
    ::dl_iterate_phdr(&find_program_data, &found);
    for (int i = 0; i < found.second; ++i) {
        lock(data[i], "the program's data");
    }
    Region region{};
    if (find_named_region("[stack]", region)) {
        lock(region, "the stack");
    }
    if (find_named_region("[heap]", region)) {
        lock(region, "the heap");
    }
    // One locked region is enough for `secrets`; `refused` then names those that failed.
    result.locked = any_locked ? MemoryLocked::secrets : MemoryLocked::nothing;
    return result;
}

void keep_memory_private() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    lock_secret_memory();
}

} // namespace kestra

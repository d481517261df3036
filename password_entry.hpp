// Asking the owner for a password to store: the lock's own masked prompts
// and rules, run on the terminal like the lock, with no title and no lock.
// As at the lock's prompts, entries that differ and a password too long
// are asked for again; Enter at both prompts (an empty password, which
// would unlock on any key) ends it with nothing to store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {
class Machine;
}

enum class EntryVerdict : std::uint8_t { accepted, empty };

struct PasswordEntry {
    EntryVerdict verdict = EntryVerdict::empty;
    // The password, when accepted; the caller wipes it.
    std::array<std::uint8_t, 10> bytes{};
    std::size_t length = 0;
};

// Shows the prompts on `machine` and ends through the console's end, with
// `entry` filled in.
[[noreturn]] void run_password_entry(pc::Machine& machine, PasswordEntry& entry);

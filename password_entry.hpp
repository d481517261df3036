// Asking the owner for a password to store: the lock's own masked prompts
// and rules, run on the terminal like the lock, with no title and no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {
class Machine;
}

enum class EntryVerdict : std::uint8_t { accepted, mismatch, too_long, empty };

struct PasswordEntry {
    EntryVerdict verdict = EntryVerdict::mismatch;
    // The password, when accepted; the caller wipes it.
    std::array<std::uint8_t, 10> bytes{};
    std::size_t length = 0;
};

// Shows the prompts on `machine` and ends through the console's end, with
// `entry` filled in.
[[noreturn]] void run_password_entry(pc::Machine& machine, PasswordEntry& entry);

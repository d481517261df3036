// A password kept between runs, for a lock that starts while nobody is
// there to type one: its salted hash in the form of crypt(3) (yescrypt)
// and its length, in a file only its owner may read or change.
//
//   ${XDG_CONFIG_HOME:-$HOME/.config}/kestra/password, mode 0600, in a
//   directory of mode 0700:
//
//     $y$j7T$<salt>$<hash>
//     length 6
//
// The length is kept because the lock needs it (the alarm starts after
// three times as many keys) and because only with it does one hash a key
// suffice: the newest keys are hashed as a candidate of that length.
#pragma once

#include "hash_workspace.hpp"
#include "lock/lock.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace kestra {

struct StoredPassword {
    // In the form of crypt(3), salt and all.
    std::string hash;
    std::size_t length = 0;
};

// Where the password of the user running kestra is kept. Under sudo (real
// user root, SUDO_USER naming another user) it is the invoking user's,
// found from the password database rather than from the environment.
struct PasswordPlace {
    std::string directory;
    std::string file;
    uid_t owner = 0;
    // Set when no place can be named (no home directory).
    std::string error;
};

PasswordPlace password_place();

// Where the user `name` keeps the password, for root locking with it: the
// home directory from the password database (the environment is root's).
// None when there is no such user.
std::optional<PasswordPlace> password_place_of_user(const std::string& name);

struct PasswordReading {
    std::optional<StoredPassword> password;
    // One line for the user when there is no password to lock with.
    std::string refusal;
};

// The stored password, when the file is there, is the owner's, and no other
// user can read it, change it or put another in its place.
PasswordReading read_stored_password(const PasswordPlace& place);

// Why a password cannot be stored at `place` so that reading it finds it
// fit (a folder other users may write, a directory not the user's, a
// directory where the file belongs), naming what to mend; empty when it
// can. Reading and storing share these checks; storing mends what is left
// (the directory's mode, the file's).
std::string storing_refusal(const PasswordPlace& place);

// Hashes `password` with a fresh salt and puts it in place atomically,
// after the checks of storing_refusal(). Empty on success, otherwise one
// line saying what failed.
std::string store_password(const PasswordPlace& place, std::span<const std::uint8_t> password);

// A salted hash of `password`, in the form of crypt(3); empty when the
// hashing fails.
std::string hash_password(std::span<const std::uint8_t> password);

// Whether `candidate` hashes to `hash` with its salt. `workspace` is the
// hashing's working memory, wiped before this returns.
bool hash_matches(const std::string& hash, std::span<const std::uint8_t> candidate,
                  HashWorkspace& workspace);

} // namespace kestra

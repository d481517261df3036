// Unlocking with a stored password, which the machine knows only as its
// hash and its length, while the lock program searches its key buffer for
// the password it took from the command tail.
//
// The program is given a stand-in password of the stored length, and sees
// every key it takes under a stand-in character of the same byte length:
//
//   key taken                     the program sees
//   a key with a character        `typed_stand_in` (1 byte)
//   a key with none (0, scan)     0, `typed_stand_in` (2 bytes)
//   the key that ends a run of    `unlock_stand_in` (1 byte)
//   the password's length whose
//   hash matches
//
// The stand-in password is `typed_stand_in` as many times as the password
// has characters less one, then `unlock_stand_in`. The program's key buffer
// keeps its length as it would with the real keys, so it is emptied at the
// same keys, and it holds the stand-in password exactly when the real keys
// it holds end with the password: the unlock stays the program's own rule.
// The keys themselves are kept only as many as the password is long, in
// memory wiped when they go.
//
// A watch that never opens stands in for a stored password that cannot be
// used: the program locks as ever, counts every key and sounds the alarm,
// but no key is ever the unlock.
#pragma once

#include "pc/host/key_stand_in.hpp"
#include "pc/pc.hpp"
#include "stored_password.hpp"

#include <array>
#include <memory>
#include <vector>

namespace kestra {

class PasswordWatch final : public pc::host::KeyStandIn {
public:
    static constexpr std::uint8_t typed_stand_in = 0xB0;
    static constexpr std::uint8_t unlock_stand_in = 0xDB;

    explicit PasswordWatch(StoredPassword password);
    // No key typed matches; the program is given a stand-in password of
    // `length` characters, which sets when the alarm starts.
    static std::unique_ptr<PasswordWatch> never_opening(std::size_t length);
    PasswordWatch(const PasswordWatch&) = delete;
    PasswordWatch& operator=(const PasswordWatch&) = delete;
    ~PasswordWatch() override;

    // The password the program is to take from its command tail.
    std::vector<std::uint8_t> stand_in_password() const override;

    // What the program sees of `taken`, the next key it takes.
    pc::Keystroke stand_in(pc::Keystroke taken) override;

private:
    void keep(std::uint8_t byte);
    bool newest_keys_match();

    StoredPassword m_password;
    std::array<std::uint8_t, lock::longest_password> m_newest{};
    std::size_t m_kept = 0;
    std::unique_ptr<HashWorkspace> m_workspace;
    bool m_never_opens = false;
};

} // namespace kestra

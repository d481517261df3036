#include "password_watch.hpp"

#include "pc/kit/wipe.hpp"

#include <algorithm>

namespace kestra {

namespace {

// The characters a password can hold: those a key types at the prompts.
constexpr bool may_be_in_password(std::uint8_t byte) {
    return byte >= 32 && byte <= 126;
}

} // namespace

PasswordWatch::PasswordWatch(StoredPassword password)
    : m_password(std::move(password)), m_workspace(std::make_unique<HashWorkspace>()) {
    m_workspace->make_ready(m_password.hash);
}

std::unique_ptr<PasswordWatch> PasswordWatch::never_opening(std::size_t length) {
    auto watch = std::make_unique<PasswordWatch>(
        StoredPassword{{}, std::clamp<std::size_t>(length, 1, lock::longest_password)});
    watch->m_never_opens = true;
    return watch;
}

PasswordWatch::~PasswordWatch() {
    pc::kit::wipe(m_newest.data(), m_newest.size());
}

std::vector<std::uint8_t> PasswordWatch::stand_in_password() const {
    std::vector<std::uint8_t> stand_in(m_password.length, typed_stand_in);
    stand_in.back() = unlock_stand_in;
    return stand_in;
}

pc::Keystroke PasswordWatch::stand_in(pc::Keystroke taken) {
    if (taken.character == 0) {
        // Zero lies outside the password's range, so no window that still holds it gets hashed.
        keep(0);
        keep(taken.scan);
        pc::kit::wipe(&taken, sizeof taken);
        return pc::Keystroke{0, typed_stand_in};
    }
    keep(taken.character);
    pc::kit::wipe(&taken, sizeof taken);
    return pc::Keystroke{newest_keys_match() ? unlock_stand_in : typed_stand_in, 0};
}

void PasswordWatch::keep(std::uint8_t byte) {
    const std::size_t length = m_password.length;
    // A full window drops its oldest byte: at length 4, `abcd` and then `e` leave `bcde`. The
    // length must be at least 1, or `--m_kept` would wrap below zero.
    if (m_kept == length) {
        for (std::size_t i = 1; i < length; ++i) {
            m_newest[i - 1] = m_newest[i];
        }
        --m_kept;
    }
    m_newest[m_kept++] = byte;
}

bool PasswordWatch::newest_keys_match() {
    if (m_never_opens || m_kept < m_password.length) {
        return false;
    }
    for (std::size_t i = 0; i < m_kept; ++i) {
        if (!may_be_in_password(m_newest[i])) {
            return false;
        }
    }
    return hash_matches(m_password.hash, std::span(m_newest.data(), m_kept), *m_workspace);
}

} // namespace kestra

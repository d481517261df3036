// kestra --set-password answered at its own prompts, for the tests that need
// a stored password to lock with.
#pragma once

#include "tests/support/pty_session.hpp"

#include <chrono>
#include <string>

namespace kestra::testing {

// True when `kestra` stored `password` under `config_home` and exited 0.
inline bool set_password_at_prompts(const std::string& kestra, const std::string& config_home,
                                    const std::string& password) {
    using namespace std::chrono_literals;
    PtySession setting(
        SessionOptions{{kestra, "--set-password"}, 25, 80, {"XDG_CONFIG_HOME=" + config_home}});
    for (const char* prompt : {"Enter password     : ", "Re-enter to verify : "}) {
        if (!setting.wait_for_text(prompt, 20s)) {
            return false;
        }
        setting.type(password + "\r");
    }
    const auto end = setting.wait_for_end(20s);
    return end.has_value() && end->exit_code == 0;
}

} // namespace kestra::testing

/*
 * Tells whether the process started with extra privileges and sheds them, by going back to the
 * real IDs or by replacing the capability sets; both ways return an empty string on success.
 */
#include "privileges.hpp"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestra {

bool started_with_privileges() {
    return ::getauxval(AT_SECURE) != 0;
}

std::string give_up_set_ids() {
    const gid_t group = ::getgid();
    const uid_t user = ::getuid();
    // The saved IDs change too, so the old ones cannot be taken back later.
    if (::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0) {
        return std::string("cannot give up set-user-ID: ") + std::strerror(errno);
    }
    return {};
}

std::string limit_capabilities(bool keep_tty_config) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // All sets start empty, so only a bit set below survives: capability 26 is bit 26 of word 0.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (keep_tty_config) {
        constexpr unsigned bit = 1U << (CAP_SYS_TTY_CONFIG % 32);
        data[CAP_SYS_TTY_CONFIG / 32].permitted = bit;
        data[CAP_SYS_TTY_CONFIG / 32].effective = bit;
    }
    // Dropping a capability from the permitted set drops it from the
    // ambient set too; none is inheritable.
    if (::syscall(SYS_capset, &header, data) != 0) {
        return std::string("cannot give up capabilities: ") + std::strerror(errno);
    }
    return {};
}

} // namespace kestra

// For a child about to start a set-user-ID root program as another user,
// where the kernel will not let the set user ID go: a seccomp filter that
// refuses setresuid stands in for that kernel. It is installed while the
// child is still root, so without no_new_privs, and the set-user-ID bit
// still works at the execve; the child's own change of user goes by
// setreuid, which the filter lets through.
#pragma once

#include "tests/support/refused_calls.hpp"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestra::testing {

// In the child, as root: false when any of it cannot be done here.
inline bool become_nobody_who_cannot_give_up_set_user_id() {
    return refuse_calls({SYS_setresuid}, EPERM, true) &&
           ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
           ::syscall(SYS_setregid, 65534, 65534) == 0 && ::syscall(SYS_setreuid, 65534, 65534) == 0;
}

} // namespace kestra::testing

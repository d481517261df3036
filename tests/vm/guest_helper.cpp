// What the test guest's busybox cannot do, as two commands:
//
//   guest_helper unlock-switch DEVICE
//       VT_UNLOCKSWITCH on a console: what root does after kestra was
//       killed with SIGKILL, as kestra(1) tells.
//   guest_helper with-tty-config UID PROGRAM [ARGUMENT]...
//       PROGRAM as user UID holding CAP_SYS_TTY_CONFIG alone, as a file
//       capability would give it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/vt.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "guest_helper: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int unlock_switch(const char* device) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        fail(device);
    }
    if (::ioctl(fd, VT_UNLOCKSWITCH, 0) != 0) {
        fail("VT_UNLOCKSWITCH");
    }
    return 0;
}

int with_tty_config(const char* uid_text, char** program) {
    const auto uid = static_cast<uid_t>(std::strtoul(uid_text, nullptr, 10));
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        fail("PR_SET_KEEPCAPS");
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        fail("cannot become the user");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    constexpr unsigned bit = 1U << (CAP_SYS_TTY_CONFIG % 32);
    data[CAP_SYS_TTY_CONFIG / 32] = {bit, bit, bit};
    if (::syscall(SYS_capset, &header, data) != 0) {
        fail("capset");
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_TTY_CONFIG, 0, 0) != 0) {
        fail("PR_CAP_AMBIENT_RAISE");
    }
    ::execvp(program[0], program);
    fail(program[0]);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "unlock-switch" && argc == 3) {
        return unlock_switch(argv[2]);
    }
    if (command == "with-tty-config" && argc >= 4) {
        return with_tty_config(argv[2], argv + 3);
    }
    std::fprintf(stderr, "usage: guest_helper unlock-switch DEVICE | with-tty-config UID "
                         "PROGRAM [ARGUMENT]...\n");
    return 2;
}

#include "console_switch_lock.hpp"

#include "pc/host/signal_watch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/vt.h>
#include <pthread.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace kestra {

using pc::host::FileDescriptor;
using pc::host::set_crash_step;
using pc::host::signal_use;
using pc::host::SignalUse;

namespace {

// The virtual consoles' device numbers: major 4, minors 1 to 63 (minor 0
// is /dev/tty0, the console in front; 64 and up are serial lines).
constexpr unsigned virtual_console_major = 4;
constexpr unsigned last_virtual_console = 63;

constexpr const char* sysrq_setting = "/proc/sys/kernel/sysrq";
constexpr const char* printk_setting = "/proc/sys/kernel/printk";
// The console in front, for a process with no controlling terminal.
constexpr const char* front_console = "/dev/tty0";

// syslog(2)'s switch for the kernel's messages on the console: off keeps
// the console's log level in the kernel and lowers it to the least (only
// emergencies still show); on puts the kept level back, and does nothing
// when none is kept.
constexpr int syslog_console_off = 6;
constexpr int syslog_console_on = 7;

// How long a switch may take: the console in front may be a graphical
// session's, which acknowledges the switch itself.
constexpr int switch_wait_steps = 300;
constexpr long switch_wait_step_ns = 10'000'000;
constexpr int switch_attempts = 3;

// -- What a crash handler needs, kept ready

struct CrashConsole {
    std::atomic<bool> armed{false};
    int lock_fd = -1;
    int start_console = 0;
    int sysrq_fd = -1;
    char sysrq_value[16]{};
    std::size_t sysrq_length = 0;
    bool kernel_messages_held = false;
    char crash_line[160]{};
    std::size_t crash_line_length = 0;
};
constinit CrashConsole crash_console;

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool has_tty_config_capability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    constexpr unsigned word = CAP_SYS_TTY_CONFIG / 32;
    constexpr unsigned bit = 1U << (CAP_SYS_TTY_CONFIG % 32);
    return (data[word].effective & bit) != 0;
}

// The virtual console terminal `fd` is, or 0. /dev/tty is a device of its
// own: the kernel tells which terminal stands behind it.
int virtual_console_of(int fd) {
    unsigned device = 0;
    if (::ioctl(fd, TIOCGDEV, &device) != 0 || ::major(device) != virtual_console_major) {
        return 0;
    }
    const unsigned minor = ::minor(device);
    return minor >= 1 && minor <= last_virtual_console ? static_cast<int>(minor) : 0;
}

// A small file read whole; false when it cannot be read.
bool read_small_file(const char* path, std::string& text) {
    const FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    char buffer[4096];
    text.clear();
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool kernel_keeps_sysrq_on() {
    std::string command_line;
    if (!read_small_file("/proc/cmdline", command_line)) {
        return false;
    }
    std::size_t at = 0;
    while (at < command_line.size()) {
        const std::size_t end = command_line.find_first_of(" \n", at);
        const std::string_view word(command_line.data() + at,
                                    (end == std::string::npos ? command_line.size() : end) - at);
        if (word == "sysrq_always_enabled" || word.starts_with("sysrq_always_enabled=")) {
            return word != "sysrq_always_enabled=0" && word != "sysrq_always_enabled=n";
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return false;
}

int active_console(int fd) {
    vt_stat state{};
    return ::ioctl(fd, VT_GETSTATE, &state) == 0 ? state.v_active : 0;
}

// Brings `console` to the front and waits, a bounded time, until it is.
bool switch_to(int fd, int console) {
    if (::ioctl(fd, VT_ACTIVATE, static_cast<unsigned long>(console)) != 0) {
        return false;
    }
    const timespec step{0, switch_wait_step_ns};
    for (int i = 0; i < switch_wait_steps; ++i) {
        if (active_console(fd) == console) {
            return true;
        }
        ::nanosleep(&step, nullptr);
    }
    return active_console(fd) == console;
}

void write_sysrq(int fd, const char* value, std::size_t length) {
    // The setting takes a write only at its start.
    [[maybe_unused]] const ssize_t wrote = ::pwrite(fd, value, length, 0);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal_use(signal) == SignalUse::ends_program) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

// The console's log level, the first of the setting's four numbers.
std::string console_log_level() {
    std::string text;
    if (!read_small_file(printk_setting, text)) {
        return {};
    }
    return text.substr(0, text.find_first_of(" \t\n"));
}

// Whether messages above emergencies print on the console: the log level
// above the least the kernel allows, the setting's third number. One that
// is off already (dmesg -D) is left to whoever switched it off.
bool kernel_messages_on_console() {
    std::string text;
    if (!read_small_file(printk_setting, text)) {
        return true;
    }
    int level = 0;
    int default_level = 0;
    int least = 0;
    return std::sscanf(text.c_str(), "%d %d %d", &level, &default_level, &least) != 3 ||
           level > least;
}

ConsoleAcquisition refused(ConsoleRefusal why, std::string detail = {}) {
    ConsoleAcquisition acquisition;
    acquisition.refusal = why;
    acquisition.detail = std::move(detail);
    return acquisition;
}

} // namespace

void restore_console_after_crash() {
    if (!crash_console.armed.exchange(false)) {
        return;
    }
    if (crash_console.sysrq_fd >= 0) {
        write_sysrq(crash_console.sysrq_fd, crash_console.sysrq_value, crash_console.sysrq_length);
    }
    if (crash_console.kernel_messages_held) {
        ::klogctl(syslog_console_on, nullptr, 0);
    }
    ::ioctl(crash_console.lock_fd, VT_UNLOCKSWITCH, 0);
    ::ioctl(crash_console.lock_fd, VT_ACTIVATE,
            static_cast<unsigned long>(crash_console.start_console));
    if (crash_console.crash_line_length > 0) {
        [[maybe_unused]] const ssize_t wrote =
            ::write(STDERR_FILENO, crash_console.crash_line, crash_console.crash_line_length);
    }
}

void ConsoleSwitchLock::set_crash_line(std::string_view line) {
    crash_console.crash_line_length = 0;
    const std::size_t length = std::min(line.size(), sizeof crash_console.crash_line);
    std::memcpy(crash_console.crash_line, line.data(), length);
    crash_console.crash_line_length = length;
}

ConsoleSwitchLock::ConsoleSwitchLock(Key) {}

ConsoleSwitchLock::~ConsoleSwitchLock() {
    release();
}

ConsoleAcquisition ConsoleSwitchLock::acquire(WithoutTerminal without_terminal) {
    auto lock = std::make_unique<ConsoleSwitchLock>(Key{});

    // -- Everything that can refuse, before anything changes
    lock->m_start = FileDescriptor(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (lock->m_start) {
        lock->m_start_console = virtual_console_of(lock->m_start.get());
    } else if (errno == ENXIO && without_terminal == WithoutTerminal::console_in_front) {
        // No controlling terminal at all.
        if (::geteuid() != 0) {
            return refused(ConsoleRefusal::no_terminal_not_root);
        }
        lock->m_start =
            FileDescriptor(::open(front_console, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (!lock->m_start) {
            return refused(ConsoleRefusal::console_failed, system_error(front_console));
        }
        lock->m_start_console = active_console(lock->m_start.get());
        if (lock->m_start_console == 0) {
            return refused(ConsoleRefusal::console_failed, system_error("VT_GETSTATE"));
        }
        lock->m_took_console_in_front = true;
    }
    if (lock->m_start_console == 0) {
        return refused(ConsoleRefusal::not_a_virtual_console);
    }
    if (!has_tty_config_capability()) {
        return refused(ConsoleRefusal::no_privilege);
    }
    // Each run that holds the console holds a lock on the program's own
    // file. Without it a second run would wait, unseen, for a switch the
    // first keeps from happening; where the file cannot be locked at all,
    // that wait is what is left.
    lock->m_holder = FileDescriptor(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (lock->m_holder && ::flock(lock->m_holder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return refused(ConsoleRefusal::held_by_another);
        }
        lock->m_holder.reset();
    }
    std::string sysrq;
    if (!read_small_file(sysrq_setting, sysrq)) {
        return refused(ConsoleRefusal::console_failed, system_error(sysrq_setting));
    }
    while (!sysrq.empty() && (sysrq.back() == '\n' || sysrq.back() == ' ')) {
        sysrq.pop_back();
    }
    if (sysrq.empty() || sysrq.size() >= sizeof lock->m_sysrq_value) {
        return refused(ConsoleRefusal::console_failed,
                       std::string(sysrq_setting) + ": an unexpected value");
    }
    if (kernel_keeps_sysrq_on()) {
        return refused(ConsoleRefusal::sysrq_always_on);
    }
    const bool sysrq_on = sysrq != "0";
    if (sysrq_on) {
        lock->m_sysrq = FileDescriptor(::open(sysrq_setting, O_WRONLY | O_CLOEXEC));
        if (!lock->m_sysrq) {
            return refused(ConsoleRefusal::sysrq_stays_on);
        }
        sysrq += '\n';
        std::memcpy(lock->m_sysrq_value, sysrq.data(), sysrq.size());
        lock->m_sysrq_length = sysrq.size();
    }
    int free_console = 0;
    if (::ioctl(lock->m_start.get(), VT_OPENQRY, &free_console) != 0 || free_console <= 0) {
        return refused(ConsoleRefusal::no_free_console);
    }

    // -- Taking the console, each step undone by release() from here on
    const sigset_t ending = ending_signals();
    if (pthread_sigmask(SIG_BLOCK, &ending, &lock->m_previous_mask) != 0) {
        return refused(ConsoleRefusal::console_failed, "cannot hold the ending signals back");
    }
    lock->m_mask_set = true;

    std::string path = "/dev/tty" + std::to_string(free_console);
    lock->m_lock = FileDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (lock->m_lock) {
        lock->m_own_console = true;
        lock->m_lock_console = free_console;
    } else if (errno == EACCES || errno == EPERM) {
        // The capability alone: the console started on is the one this
        // process may open.
        path = "/dev/tty" + std::to_string(lock->m_start_console);
        lock->m_lock = FileDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        lock->m_lock_console = lock->m_start_console;
    }
    if (!lock->m_lock) {
        return refused(ConsoleRefusal::console_failed, system_error(path));
    }
    lock->m_terminal_path = path;

    const int fd = lock->m_lock.get();
    for (int attempt = 0; attempt < switch_attempts && !lock->m_switch_locked; ++attempt) {
        if (!switch_to(fd, lock->m_lock_console)) {
            continue;
        }
        if (::ioctl(fd, VT_LOCKSWITCH, 0) != 0) {
            return refused(ConsoleRefusal::console_failed, system_error("VT_LOCKSWITCH"));
        }
        lock->m_switch_locked = true;
        // Another process may have switched between the two calls.
        if (active_console(fd) != lock->m_lock_console) {
            ::ioctl(fd, VT_UNLOCKSWITCH, 0);
            lock->m_switch_locked = false;
        }
    }
    if (!lock->m_switch_locked) {
        return refused(ConsoleRefusal::console_failed,
                       "the console would not switch to " + lock->m_terminal_path);
    }

    crash_console.lock_fd = fd;
    crash_console.start_console = lock->m_start_console;
    crash_console.sysrq_fd = -1;
    // Refused without CAP_SYSLOG: the messages then print as before, over
    // the lock screen until its next draw.
    lock->m_kernel_messages_held =
        kernel_messages_on_console() && ::klogctl(syslog_console_off, nullptr, 0) == 0;
    crash_console.kernel_messages_held = lock->m_kernel_messages_held;
    if (sysrq_on) {
        write_sysrq(lock->m_sysrq.get(), "0\n", 2);
        lock->m_sysrq_changed = true;
        crash_console.sysrq_fd = lock->m_sysrq.get();
        std::memcpy(crash_console.sysrq_value, lock->m_sysrq_value, lock->m_sysrq_length);
        crash_console.sysrq_length = lock->m_sysrq_length;
    }
    crash_console.armed.store(true);
    set_crash_step(&restore_console_after_crash);

    ConsoleAcquisition acquisition;
    acquisition.lock = std::move(lock);
    return acquisition;
}

void ConsoleSwitchLock::release() {
    if (m_switch_locked) {
        set_crash_step(nullptr);
        crash_console.armed.store(false);
        crash_console.crash_line_length = 0;
    }
    if (m_sysrq_changed) {
        write_sysrq(m_sysrq.get(), m_sysrq_value, m_sysrq_length);
        m_sysrq_changed = false;
    }
    if (m_kernel_messages_held) {
        ::klogctl(syslog_console_on, nullptr, 0);
        m_kernel_messages_held = false;
    }
    if (m_switch_locked) {
        ::ioctl(m_lock.get(), VT_UNLOCKSWITCH, 0);
        m_switch_locked = false;
    }
    if (m_lock && m_lock_console != m_start_console) {
        switch_to(m_lock.get(), m_start_console);
    }
    m_lock.reset();
    if (m_own_console && m_start) {
        // Fails while any other process still holds the console open.
        ::ioctl(m_start.get(), VT_DISALLOCATE, static_cast<unsigned long>(m_lock_console));
        m_own_console = false;
    }
    m_sysrq.reset();
    m_start.reset();
    if (m_mask_set) {
        // A signal that came meanwhile is delivered now, with all put back.
        pthread_sigmask(SIG_SETMASK, &m_previous_mask, nullptr);
        m_mask_set = false;
    }
    m_holder.reset();
}

ConsoleRelease release_consoles_after_kill() {
    ConsoleRelease release;
    // /dev/tty0 opens the console in front as it is then, and holds it.
    FileDescriptor console(::open(front_console, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!console) {
        release.error = system_error(front_console);
        return release;
    }
    if (::ioctl(console.get(), VT_UNLOCKSWITCH, 0) != 0) {
        release.error = system_error("VT_UNLOCKSWITCH");
        return release;
    }
    release.was_in_front = active_console(console.get());
    if (release.was_in_front != 1) {
        if (!switch_to(console.get(), 1)) {
            release.error = "console 1 would not come to the front";
            return release;
        }
        release.brought_first_to_front = true;
        console = FileDescriptor(::open(front_console, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        // Refused while any process holds the console open: only a killed
        // lock's empty one is given back.
        release.gave_back_console = console && release.was_in_front > 0 &&
                                    ::ioctl(console.get(), VT_DISALLOCATE,
                                            static_cast<unsigned long>(release.was_in_front)) == 0;
    }
    release.log_level_before = console_log_level();
    ::klogctl(syslog_console_on, nullptr, 0);
    release.log_level_after = console_log_level();
    std::string sysrq;
    release.sysrq_off = read_small_file(sysrq_setting, sysrq) && (sysrq == "0" || sysrq == "0\n");
    return release;
}

} // namespace kestra

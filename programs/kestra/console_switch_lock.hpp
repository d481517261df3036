// The whole Linux console held for the lock: a virtual console of its own,
// brought to the front, with switching locked and the SysRq key off, so
// that no key and no other process reaches another console until the lock
// ends.
//
//   acquiring                          releasing (in reverse)
//   0 this program's file locked       8 the file's lock let go
//   1 the ending signals held back     7 the signals let through again
//   2 a free console opened            6 the lock's console given back
//   3 switched to it                   5 back to the console started on
//   4 switching locked (VT_LOCKSWITCH) 4 switching unlocked
//   5 kernel messages off the console  3 kernel messages on it again
//   6 SysRq off                        2 SysRq as it was
//
// The file's lock (flock) tells a second run that the console is held, so
// that it refuses at once. Whoever may read the file may lock it too: the
// most that gains is a refusal, before anything is locked.
//
// Releasing also runs from a crash signal's handler, with async-signal-safe
// calls only (the console is then left allocated, and empty). SIGKILL
// cannot be caught: switching stays locked, and root gives it back with
// release_consoles_after_kill().
//
// The console started on is the controlling terminal's. Root with no
// controlling terminal at all (a system service) may have the lock take
// the console in front instead, and give it back at the end.
//
// Kernel messages are kept off the console with the kernel's own switch
// (syslog's console off and on), which keeps the level they had in the
// kernel: it is put back even after a SIGKILL. They still reach the
// kernel's buffer and the journal. Without CAP_SYSLOG (the capability
// alone) they are left on, and where they are off already, off.
//
// Root may do all of it. The capability CAP_SYS_TTY_CONFIG alone may lock
// switching but may neither open a console it does not own nor write the
// SysRq setting: such a run locks on the console it was started on, and
// only where SysRq is off already.
#pragma once

#include "pc/host/file_descriptor.hpp"

#include <csignal>
#include <memory>
#include <string>
#include <string_view>

namespace kestra {

// Why the console cannot be locked; nothing is changed then.
enum class ConsoleRefusal : std::uint8_t {
    not_a_virtual_console, // the controlling terminal is none of /dev/tty1..63
    no_privilege,          // neither root nor CAP_SYS_TTY_CONFIG
    held_by_another,       // another run of this program holds the console
    sysrq_stays_on,        // SysRq is on, and this process may not turn it off
    sysrq_always_on,       // sysrq_always_enabled on the kernel's command line
    no_free_console,       // every virtual console is in use
    no_terminal_not_root,  // no controlling terminal, and not root to take the console in front
    console_failed,        // a console call failed (detail says which)
};

class ConsoleSwitchLock;

struct ConsoleAcquisition {
    std::unique_ptr<ConsoleSwitchLock> lock;
    ConsoleRefusal refusal = ConsoleRefusal::console_failed;
    // For console_failed: the call and the system's reason.
    std::string detail;
};

// What a lock started with no controlling terminal does.
enum class WithoutTerminal : std::uint8_t {
    refuse,           // not_a_virtual_console
    console_in_front, // root: locks from the console in front, and gives it back
};

class ConsoleSwitchLock {
public:
    static ConsoleAcquisition acquire(WithoutTerminal without_terminal = WithoutTerminal::refuse);

    class Key {
        friend class ConsoleSwitchLock;
        explicit Key() = default;
    };
    explicit ConsoleSwitchLock(Key);
    ConsoleSwitchLock(const ConsoleSwitchLock&) = delete;
    ConsoleSwitchLock& operator=(const ConsoleSwitchLock&) = delete;
    ~ConsoleSwitchLock();

    // The device of the console the lock runs on (/dev/ttyN).
    const std::string& terminal_path() const { return m_terminal_path; }
    // Whether the console in front was taken, there being no controlling
    // terminal.
    bool took_console_in_front() const { return m_took_console_in_front; }

    // A line the crash handler writes to standard error once it has given
    // the consoles back (at most 160 bytes; empty for none).
    void set_crash_line(std::string_view line);

private:
    void release();

    sigset_t m_previous_mask{};
    bool m_mask_set = false;
    pc::host::FileDescriptor m_holder; // this program's file, locked while the console is held
    pc::host::FileDescriptor m_start;  // the controlling terminal
    pc::host::FileDescriptor m_lock;   // the lock's console
    pc::host::FileDescriptor m_sysrq;  // open for writing, when SysRq is to be turned off
    int m_start_console = 0;           // 1..63
    int m_lock_console = 0;
    bool m_own_console = false; // allocated for the lock, given back after
    bool m_switch_locked = false;
    bool m_took_console_in_front = false;
    bool m_kernel_messages_held = false;
    bool m_sysrq_changed = false;
    char m_sysrq_value[16]{};
    std::size_t m_sysrq_length = 0;
    std::string m_terminal_path;
};

// Undoes what a lock holds, from a crash signal's handler: switching
// unlocked, SysRq as it was, the start console in front. Async-signal-safe;
// does nothing while no lock is held.
void restore_console_after_crash();

// What root does after a lock was ended by SIGKILL: switching unlocked,
// console 1 brought to the front, the console that was in front given back
// when no process holds it, and kernel messages let onto the console again.
// Harmless when nothing is held.
struct ConsoleRelease {
    // Empty when it was done; otherwise the call and the system's reason.
    std::string error;
    int was_in_front = 0;
    bool brought_first_to_front = false;
    bool gave_back_console = false; // was_in_front, freed
    // The console's log level before and after: differ when the kernel's
    // messages were off the console.
    std::string log_level_before;
    std::string log_level_after;
    bool sysrq_off = false;
};

ConsoleRelease release_consoles_after_kill();

} // namespace kestra

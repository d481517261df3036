// A Linux guest in qemu (TCG), for the tests that need the real Linux
// console: the kernel's own virtual consoles and keyboard driver.
//
//   host                         guest
//   run(command)   -- ttyS0 -->  /init's shell runs it, answers with its
//                                output and "@@END <status>@@"
//   press(key)     -- monitor -> a PS/2 key press (sendkey)
//                     ttyS1 -->  the kernel's messages, into kernel.log
//                     wav   -->  the PC speaker, into a WAV file if asked
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestra::testing {

struct GuestFiles {
    std::filesystem::path kernel;
    std::filesystem::path initrd;
};

struct CommandResult {
    std::string output;
    int status = -1;
};

// The guest's kernel and initramfs, made by make_guest.sh in `work` from
// this build's kestra, its lock program and the guest's helper; the files,
// or what make_guest.sh said when it could not make them.
struct MadeGuest {
    std::optional<GuestFiles> files;
    std::string error;
};
MadeGuest make_guest_files(const std::filesystem::path& work);

// `text` with its trailing blanks and line ends left off.
std::string trimmed(std::string text);

class Guest {
public:
    // Boots the guest, its files in `work`; with `speaker_wav`, the PC
    // speaker writes there; `kernel_arguments` go on the kernel's command
    // line. started() says whether it came up.
    Guest(const GuestFiles& files, const std::filesystem::path& work,
          std::optional<std::filesystem::path> speaker_wav = std::nullopt,
          const std::string& kernel_arguments = "");
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;
    ~Guest();

    bool started() const { return m_started; }
    // qemu itself would not run here (as against a guest that would not
    // boot): a machine without a virtual machine, for the tests to skip.
    bool qemu_refused() const { return m_qemu_refused; }
    // Why the guest did not come up, with the end of its kernel's log.
    const std::string& error() const { return m_error; }

    // One line of shell in the guest; status -1 when no answer came in time.
    CommandResult run(const std::string& command,
                      std::chrono::seconds patience = std::chrono::seconds(30));
    // Presses a key as qemu names it ("alt-f2", "s"), held 100 ms.
    void press(const std::string& key);
    // Stops the guest, so that what it wrote (the WAV) is complete.
    void shut_down();

    std::string kernel_log_tail() const;

private:
    std::string monitor(const std::string& command);
    bool read_until(int fd, std::string& buffer, const std::string& token,
                    std::chrono::steady_clock::time_point deadline, std::string& before);

    std::filesystem::path m_work;
    pid_t m_qemu = -1;
    int m_agent = -1;
    int m_monitor = -1;
    std::string m_agent_buffer;
    std::string m_monitor_buffer;
    bool m_started = false;
    bool m_qemu_refused = false;
    std::string m_error;
};

} // namespace kestra::testing

// A guest that came up; where qemu cannot run at all, the case is skipped.
#define ASSERT_GUEST_STARTED(guest)                                                                \
    do {                                                                                           \
        if ((guest).qemu_refused()) {                                                              \
            GTEST_SKIP() << "no virtual machine runs here: " << (guest).error();                   \
        }                                                                                          \
        ASSERT_TRUE((guest).started()) << (guest).error();                                         \
    } while (false)

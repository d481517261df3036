/*
 * Boots a qemu guest and drives it over two Unix sockets, one for qemu's monitor and one for an
 * agent on the guest's first serial port. The constructor spawns qemu, connects both sockets and
 * waits for the monitor's prompt and the agent's ready mark; only then does run() send commands.
 * Each socket has a buffer of its own, which read_until() fills and cuts at a token, so an answer
 * split over several reads is put together there. The process id is positive only while qemu is
 * still to be reaped, which shut_down() and the destructor rely on.
 */
#include "guest.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestra::testing {

namespace {

using namespace std::chrono_literals;

// TCG boots the kernel and the initramfs in about 7 s here; a slow CI
// machine on two cores gets ample room.
constexpr auto boot_patience = 120s;
constexpr auto key_hold = 100ms;

// Connects to one of qemu's sockets once qemu has made it; -1 when qemu
// ended first, or did not make it in time.
int connect_unix(const std::filesystem::path& path, pid_t& qemu,
                 std::chrono::steady_clock::time_point until) {
    for (;;) {
        // WNOHANG reaps a qemu that has ended. The id then becomes -1 for the caller too, so that
        // a later connect_unix() gives up at once and the destructor signals no process.
        if (qemu <= 0 || ::waitpid(qemu, nullptr, WNOHANG) == qemu) {
            qemu = -1;
            return -1;
        }
        // Each try gets a new socket, as one whose connect failed is not to be relied on for
        // another.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() > until) {
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error returned here; without it SIGPIPE would end
        // the whole test program.
        const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

Guest::Guest(const GuestFiles& files, const std::filesystem::path& work,
             std::optional<std::filesystem::path> speaker_wav, const std::string& kernel_arguments)
    : m_work(work) {
    const auto monitor_socket = work / "monitor.sock";
    const auto agent_socket = work / "agent.sock";
    std::filesystem::remove(monitor_socket);
    std::filesystem::remove(agent_socket);
    // The order of the two -serial options matters: the first is the guest's ttyS0, the agent's,
    // and the second is ttyS1, whose output goes to kernel.log. Hence console=ttyS1, which keeps
    // kernel messages out of the agent's framed answers. The caller's kernel arguments come last,
    // so a console= among them adds a console and becomes /dev/console.
    std::vector<std::string> arguments = {
        "qemu-system-x86_64",
        "-accel",
        "tcg",
        "-m",
        "256",
        "-no-reboot",
        "-display",
        "none",
        "-nodefaults",
        "-vga",
        "std",
        "-kernel",
        files.kernel.string(),
        "-initrd",
        files.initrd.string(),
        "-append",
        "console=ttyS1 loglevel=4 panic=-1 " + kernel_arguments,
        "-monitor",
        "unix:" + monitor_socket.string() + ",server=on,wait=off",
        "-chardev",
        "socket,id=agent,path=" + agent_socket.string() + ",server=on,wait=off",
        "-serial",
        "chardev:agent",
        "-serial",
        "file:" + (work / "kernel.log").string(),
    };
    if (speaker_wav) {
        arguments.insert(arguments.end(),
                         {"-audiodev", "wav,id=speaker,path=" + speaker_wav->string(), "-machine",
                          "pcspk-audiodev=speaker"});
    }
    // These pointers lead into the strings of arguments, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (work / "qemu.log").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of descriptor 1, so that errors go to the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&m_qemu, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so strerror gets that and not errno.
    if (spawned != 0) {
        m_qemu = -1;
        m_qemu_refused = true;
        m_error = std::string("cannot start qemu-system-x86_64: ") + std::strerror(spawned);
        return;
    }

    // Set before the connects, so the time they take counts against the 120 s that the prompt and
    // the ready mark share.
    const auto deadline = std::chrono::steady_clock::now() + boot_patience;
    m_monitor = connect_unix(monitor_socket, m_qemu, std::chrono::steady_clock::now() + 20s);
    m_agent = connect_unix(agent_socket, m_qemu, std::chrono::steady_clock::now() + 20s);
    std::string before;
    if (m_monitor < 0 || m_agent < 0) {
        std::ifstream qemu_log(log);
        std::stringstream text;
        text << qemu_log.rdbuf();
        m_qemu_refused = true;
        m_error = "qemu did not start: " + text.str();
        return;
    }
    // Takes the greeting and first prompt out of the buffer; otherwise the first monitor() call
    // would take them for its answer.
    if (!read_until(m_monitor, m_monitor_buffer, "(qemu) ", deadline, before)) {
        m_error = "qemu's monitor did not answer";
        return;
    }
    if (!read_until(m_agent, m_agent_buffer, "@@READY@@\n", deadline, before)) {
        m_error = "the guest did not come up; its kernel said:\n" + kernel_log_tail();
        return;
    }
    m_started = true;
}

Guest::~Guest() {
    if (m_agent >= 0) {
        ::close(m_agent);
    }
    if (m_monitor >= 0) {
        ::close(m_monitor);
    }
    // Not after a reaped or failed start: kill with -1 would signal every process it may.
    if (m_qemu > 0) {
        ::kill(m_qemu, SIGKILL);
        ::waitpid(m_qemu, nullptr, 0);
    }
}

bool Guest::read_until(int fd, std::string& buffer, const std::string& token,
                       std::chrono::steady_clock::time_point deadline, std::string& before) {
    for (;;) {
        // Looks in the buffer before reading, since an earlier read may have brought this token
        // too. With "ok\n@@END 0@@\n" buffered, the token "\n@@END " gives "ok" and leaves
        // "0@@\n", from which "@@\n" then gives "0".
        const std::size_t found = buffer.find(token);
        if (found != std::string::npos) {
            before = buffer.substr(0, found);
            buffer.erase(0, found + token.size());
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // Zero means the other end closed. As on a timeout, `before` is left as it was and what
        // was read stays buffered.
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

CommandResult Guest::run(const std::string& command, std::chrono::seconds patience) {
    // The guest asks again for a command that did not arrive whole.
    constexpr int attempts = 5;
    CommandResult result;
    // The length counts the command's bytes without the closing newline: "pidof kestra" goes out
    // as "@@RUN 12 pidof kestra\n".
    const std::string framed = "@@RUN " + std::to_string(command.size()) + " " + command + "\n";
    // One deadline for all attempts, so asking again does not lengthen the caller's patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Drops the output that came with an "again", so that it cannot pass for the command's.
        result = CommandResult{};
        std::string status;
        if (!m_started || !send_all(m_agent, framed) ||
            !read_until(m_agent, m_agent_buffer, "\n@@END ", deadline, result.output) ||
            !read_until(m_agent, m_agent_buffer, "@@\n", deadline, status)) {
            return result;
        }
        if (status != "again") {
            result.status = std::stoi(status);
            return result;
        }
    }
    return result;
}

std::string Guest::monitor(const std::string& command) {
    std::string answer;
    if (m_monitor < 0 || !send_all(m_monitor, command + "\n")) {
        return answer;
    }
    // The result can go unchecked: on a timeout the answer stays empty.
    read_until(m_monitor, m_monitor_buffer, "(qemu) ", std::chrono::steady_clock::now() + 10s,
               answer);
    return answer;
}

void Guest::press(const std::string& key) {
    // sendkey takes the hold time in milliseconds, and returns before the key is released:
    // "sendkey alt-f2 100".
    monitor("sendkey " + key + " " + std::to_string(key_hold.count()));
    // Released, and taken by the guest, before the next key.
    std::this_thread::sleep_for(key_hold + 100ms);
}

void Guest::shut_down() {
    if (m_qemu <= 0) {
        return;
    }
    monitor("quit");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Once reaped here, the id must not be used again. A qemu still running after 10 s keeps
        // its id, and the destructor kills it.
        if (::waitpid(m_qemu, nullptr, WNOHANG) == m_qemu) {
            m_qemu = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

std::string Guest::kernel_log_tail() const {
    std::ifstream log(m_work / "kernel.log");
    std::stringstream text;
    text << log.rdbuf();
    const std::string all = text.str();
    // The last 3000 bytes: of 5000, those from 2000 on.
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

MadeGuest make_guest_files(const std::filesystem::path& work) {
    const std::string log = (work / "make_guest.log").string();
    const std::string command = std::string("'") + KESTRA_MAKE_GUEST + "' '" + KESTRA_GUEST_KERNEL +
                                "' '" + KESTRA_BINARY + "' '" + KESTRA_LOCK_PROGRAM + "' '" +
                                KESTRA_GUEST_INIT + "' '" + work.string() + "' '" +
                                KESTRA_GUEST_HELPER + "' > '" + log + "' 2>&1";
    // The wait status, not the exit code; only zero, for success, is told apart.
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream log_file(log);
        std::stringstream said;
        said << log_file.rdbuf();
        return {std::nullopt, "the guest could not be made: " + said.str()};
    }
    return {GuestFiles{work / "vmlinuz", work / "initrd.gz"}, ""};
}

std::string trimmed(std::string text) {
    // Only newlines and spaces at the end go, so "2\n" becomes "2"; leading blanks and tabs stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace kestra::testing

// kestra's launcher, end to end: the arguments reach the lock program whole
// through the socket, which no other process can open, a
// KESTRA_ARGUMENTS_FD the caller set is no way in, the lock program is
// found through links and without /proc, and a launcher without it says so.
#include "tests/support/detached_spawn.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestra::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kestra = KESTRA_BINARY;

// The launcher's command line at the moment it starts the lock program,
// read while it is held there by ptrace; empty when it could not be held.
std::string launcher_command_line_at_hand_over(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::vector<std::string> strings = arguments;
    for (std::string& string : strings) {
        argv.push_back(string.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(77);
        }
        ::raise(SIGSTOP);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string command_line;
    if (WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        // The first execve is this test's start of the launcher, the second
        // the launcher's start of the lock program.
        int execs = 0;
        int signal = 0;
        while (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) == 0 &&
               ::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            signal = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_execve &&
                ++execs == 2) {
                std::ifstream file("/proc/" + std::to_string(child) + "/cmdline");
                command_line.assign(std::istreambuf_iterator<char>(file), {});
                break;
            }
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return command_line;
}

// Whatever it is given, nothing of it shows by the time the launcher hands
// over: the kernel's copy holds the name, then only NUL bytes.
TEST(KestraLauncher, HasWipedThePasswordWhenItStartsTheLockProgram) {
    const std::string name = kestra;
    const std::vector<std::vector<std::string>> cases{
        {name, "hunter2"},
        {name, "my", "pass"},
        {name, "--", "-x", ""},
    };
    for (const auto& arguments : cases) {
        const std::string shown = launcher_command_line_at_hand_over(arguments);
        if (shown.empty()) {
            GTEST_SKIP() << "ptrace cannot hold a child here";
        }
        std::size_t length = 0;
        for (const std::string& argument : arguments) {
            length += argument.size() + 1;
        }
        EXPECT_EQ(shown, name + std::string(length - name.size(), '\0')) << arguments[1];
    }
}

struct DescriptorsSeen {
    bool secret = false;       // some descriptor read gave the secret
    bool beyond_three = false; // a descriptor past standard error was listed
};

// Everything a process of the same user can open through /proc/PID/fd of
// one start of kestra with `secret` on its command line, polled from the
// moment the process exists until it has ended.
DescriptorsSeen poll_descriptors(const std::string& secret) {
    int spawned = 0;
    const pid_t pid = kestra::testing::spawn_detached(kestra, secret, spawned);
    DescriptorsSeen seen;
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << spawned;
        return seen;
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        DIR* const listing = ::opendir(folder.c_str());
        if (listing == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            seen.beyond_three = seen.beyond_three || std::atoi(entry->d_name) >= 3;
            const int fd = ::open((folder + "/" + entry->d_name).c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            char bytes[4096];
            const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
            if (got > 0 && std::string_view(bytes, static_cast<std::size_t>(got)).find(secret) !=
                               std::string_view::npos) {
                seen.secret = true;
            }
            ::close(fd);
        }
        ::closedir(listing);
    }
    return seen;
}

// The arguments travel from the launcher to the lock program where no
// other process can open them: a process of the same user, polling the
// descriptors of each start as it runs, reads nothing of the password.
TEST(KestraLauncher, HandsTheArgumentsOverWhereNoOtherProcessCanOpenThem) {
    constexpr int starts = 100;
    int read_it = 0;
    int saw_the_hand_over = 0;
    for (int start = 0; start < starts; ++start) {
        const DescriptorsSeen seen = poll_descriptors("hunter2-" + std::to_string(start));
        read_it += seen.secret ? 1 : 0;
        saw_the_hand_over += seen.beyond_three ? 1 : 0;
    }
    EXPECT_EQ(read_it, 0) << "the password read in " << read_it << " of " << starts << " starts";
    // The poller was looking while the hand-over's descriptor was open.
    EXPECT_GT(saw_the_hand_over, 0);
}

// The lock program echoes an unknown option whole, and refuses a password
// beside --stored, an empty one too: what arrived is what was given, word
// for word, however long and whatever its bytes.
TEST(KestraLauncher, HandsEveryArgumentOverWhole) {
    const std::string try_help = "\nTry 'kestra --help'\n";
    std::vector<std::string> many_options(3000, "-y");
    many_options.insert(many_options.begin(), "--bogus");
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        std::string refusal;
    } cases[] = {
        {"blanks and UTF-8", {"--é ü\tx", "secret"}, "kestra: unknown option --é ü\tx"},
        {"a word of 100 KB",
         {"--" + std::string(100'000, 'x')},
         "kestra: unknown option --" + std::string(100'000, 'x')},
        {"3000 words", many_options, "kestra: unknown option --bogus"},
        {"an empty word",
         {"--stored", ""},
         "kestra: --stored takes no password on the command line"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.begin(), kestra);
        const DetachedRun run = run_without_terminal(arguments);
        EXPECT_EQ(run.end.exit_code, 2) << test.name;
        EXPECT_EQ(run.standard_error, test.refusal + try_help) << test.name;
    }
}

// More than the socket takes is refused before anything starts, in one line
// that shows nothing of it.
TEST(KestraLauncher, RefusesACommandLineTooLongToHandOver) {
    long buffer = 0;
    std::ifstream("/proc/sys/net/core/wmem_default") >> buffer;
    if (buffer <= 0 || buffer > 1'500'000) {
        GTEST_SKIP() << "no command line exceeds a socket buffer of " << buffer << " bytes";
    }
    const std::string word(100'000, 'x');
    std::vector<std::string> arguments{kestra, "--bogus"};
    arguments.insert(arguments.end(), static_cast<std::size_t>(buffer / 100'000 + 2), word);
    const DetachedRun run = run_without_terminal(arguments);
    EXPECT_EQ(run.end.exit_code, 2);
    EXPECT_EQ(run.standard_error, "kestra: the command line is too long\n");
}

// A caller who sets the variable, to stdin here, neither passes arguments
// nor stops kestra: the launcher puts its own in its place, or takes it
// away when there are no arguments to hand over.
TEST(KestraLauncher, PutsItsOwnArgumentsDescriptorInPlaceOfTheCallers) {
    const DetachedRun version =
        run_without_terminal({kestra, "--version"}, {"KESTRA_ARGUMENTS_FD=0"});
    EXPECT_EQ(version.end.exit_code, 0) << version.standard_error;
    EXPECT_EQ(version.standard_output.rfind("kestra ", 0), 0u) << version.standard_output;

    const DetachedRun bare = run_without_terminal({kestra}, {"KESTRA_ARGUMENTS_FD=0"});
    EXPECT_EQ(bare.end.exit_code, 1) << bare.standard_error;
    EXPECT_EQ(bare.standard_error.rfind("kestra: no terminal to lock", 0), 0u)
        << bare.standard_error;
}

TEST(KestraLauncher, FindsTheLockProgramThroughSymbolicLinks) {
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_symlink(fs::absolute(kestra), folder.path() / "first");
    fs::create_symlink("first", folder.path() / "kestra");
    const DetachedRun run = run_without_terminal({(folder.path() / "kestra").string(), "-V"});
    EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
}

// In a mount namespace whose /proc is an empty folder, as in a chroot or
// an early boot, the launcher goes by the name it was started by.
TEST(KestraLauncher, FindsTheLockProgramWithoutProc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers read /proc for themselves";
#endif
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_symlink(fs::absolute(kestra), folder.path() / "kestra");
    const std::string script = "mount -t tmpfs none /proc || exit 77; exec '" +
                               (folder.path() / "kestra").string() + "' -V";
    const DetachedRun run = run_without_terminal(
        {"/bin/sh", "-c", "exec unshare --user --map-root-user --mount /bin/sh -c \"$1\"", "sh",
         script});
    if (run.end.exit_code == 77 || run.standard_error.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no user and mount namespaces here: " << run.standard_error;
    }
    EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
}

// Set-user-ID root on the launcher would reach whatever file lies where it
// looks for the lock program, beside any link to it: it is given up, and
// the program runs as the user who started the launcher.
TEST(KestraLauncher, GivesUpSetUserIdBeforeItStartsTheLockProgram) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv, to make a set-user-ID launcher and run it";
    }
    const TemporaryDirectory folder("kestra-launcher-");
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::create_directories(folder.path() / "bin");
    fs::create_directories(folder.path() / "libexec" / "kestra");
    const fs::path launcher = folder.path() / "bin" / "kestra";
    fs::copy_file(kestra, launcher);
    fs::permissions(launcher, fs::perms::set_uid, fs::perm_options::add);
    // A stand-in that keeps what it was given (-p) and says who it runs as.
    const fs::path stand_in = folder.path() / "libexec" / "kestra" / "kestra-lock";
    std::ofstream(stand_in) << "#!/bin/sh -p\ngrep -E '^(Uid|Gid):' /proc/self/status\n";
    fs::permissions(stand_in, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"hunter2"}}) {
        std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", launcher.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const DetachedRun run = run_without_terminal(command);
        if (run.standard_output.find("Uid:\t65534\t0") != std::string::npos ||
            run.standard_output.find("Uid:\t65534\t65534") != std::string::npos) {
            EXPECT_EQ(run.standard_output,
                      "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n")
                << arguments.size() << " arguments";
        } else {
            GTEST_SKIP() << "the set-user-ID launcher did not run here: " << run.standard_output
                         << run.standard_error;
        }
    }
}

TEST(KestraLauncher, WithoutItsLockProgramSaysWhereItLookedAndEnds70) {
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_directory(folder.path() / "bin");
    const fs::path alone = folder.path() / "bin" / "kestra";
    fs::copy_file(kestra, alone);
    const DetachedRun run = run_without_terminal({alone.string(), "hunter2"});
    EXPECT_EQ(run.end.exit_code, 70);
    const std::string said = run.standard_error;
    EXPECT_EQ(said.rfind("kestra: cannot start " + (folder.path() / "bin").string() + "/", 0), 0u)
        << said;
    EXPECT_TRUE(said.ends_with("kestra-lock: No such file or directory\n")) << said;
    EXPECT_EQ(said.find("hunter2"), std::string::npos);
}

} // namespace
} // namespace kestra::testing

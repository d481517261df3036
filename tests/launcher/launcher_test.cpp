// kestra's launcher, end to end: the arguments reach the lock program whole
// through the socket, which no other process can open, a
// KESTRA_ARGUMENTS_FD the caller set is no way in, the lock program is
// found through links and without /proc, and a launcher without it says so.
#include "tests/support/child_run.hpp"
#include "tests/support/detached_spawn.hpp"
#include "tests/support/own_mount_namespace.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/refused_calls.hpp"
#include "tests/support/refused_set_user_id.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace kestra::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kestra = KESTRA_BINARY;

// Runs a child held by ptrace (it asked for PTRACE_TRACEME and stopped
// itself) call by call, passing its other signals on: `at_call` sees each
// system call's entry and exit, and ends the tracing by returning false.
// The child's status at the end.
int trace_calls(pid_t child, const std::function<bool(const __ptrace_syscall_info&)>& at_call) {
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int status = 0;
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
        if (!at_call(info)) {
            break;
        }
    }
    return status;
}

// The launcher's command line when it makes its `occurrence`th call
// `number` (the test's own start of it counts as the first execve), read
// while it is held there by ptrace; empty when it could not be held. With
// `descriptor_limit`, the launcher starts with no more descriptors than that.
std::string launcher_command_line_at(const std::vector<std::string>& arguments, long number,
                                     int occurrence, rlim_t descriptor_limit = 0) {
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
        if (descriptor_limit != 0) {
            // The standard three open and no other, whatever the test
            // runner left: the launcher's file then takes descriptor 3.
            for (int fd = 0; fd < 3; ++fd) {
                if (::fcntl(fd, F_GETFD) < 0) {
                    ::open("/dev/null", O_RDWR);
                }
            }
            ::close_range(3, ~0U, 0);
            const rlimit limit{descriptor_limit, descriptor_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string command_line;
    if (WIFSTOPPED(status)) {
        int calls = 0;
        trace_calls(child, [&](const __ptrace_syscall_info& info) {
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                info.entry.nr == static_cast<__u64>(number) && ++calls == occurrence) {
                std::ifstream file("/proc/" + std::to_string(child) + "/cmdline");
                command_line.assign(std::istreambuf_iterator<char>(file), {});
                return false;
            }
            return true;
        });
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return command_line;
}

// The launcher as it is installed, in a tree of the test's own: bin/NAME,
// and the lock program beside it as the test makes it.
class LauncherTree {
public:
    explicit LauncherTree(const std::string& name = "kestra") {
        fs::create_directories(m_folder.path() / "bin");
        fs::create_directories(m_folder.path() / "libexec" / "kestra");
        m_launcher = m_folder.path() / "bin" / name;
        fs::copy_file(kestra, m_launcher);
    }
    const fs::path& root() const { return m_folder.path(); }
    const fs::path& launcher() const { return m_launcher; }
    fs::path lock_program() const { return m_folder.path() / "libexec" / "kestra" / "kestra-lock"; }
    // As the launcher names it in its messages.
    std::string lock_program_as_named() const {
        return (m_folder.path() / "bin").string() + "/../libexec/kestra/kestra-lock";
    }
    void with_the_real_lock_program() const {
        fs::create_symlink(
            fs::canonical(fs::path(kestra).parent_path() / "../libexec/kestra/kestra-lock"),
            lock_program());
    }

private:
    TemporaryDirectory m_folder{"kestra-launcher-"};
    fs::path m_launcher;
};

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
        // The first execve is this test's start of the launcher, the second
        // the launcher's start of the lock program.
        const std::string shown = launcher_command_line_at(arguments, SYS_execve, 2);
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

// Started from a descriptor that closes on exec (fexecve, as a sandbox
// does), the launcher has no name it could open again: the kernel's link to
// its own file is the only way to the lock program.
TEST(KestraLauncher, FindsTheLockProgramWhenStartedFromADescriptor) {
    const int launcher = ::open(kestra, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(launcher, 0) << std::strerror(errno);
    const ChildEnd end = run_child([launcher] {
        char* const argv[] = {const_cast<char*>("kestra"), const_cast<char*>("-V"), nullptr};
        ::syscall(SYS_execveat, launcher, "", argv, environ, AT_EMPTY_PATH);
    });
    ::close(launcher);
    EXPECT_TRUE(end.exited_with(0)) << end.said;
    EXPECT_EQ(end.said.rfind("kestra ", 0), 0u) << end.said;
}

// `name` started with `arguments` (" -V", say) where /proc is an empty
// folder: in a user and mount namespace of its own.
DetachedRun run_without_proc(const fs::path& name, const std::string& arguments) {
    const std::string script =
        "mount -t tmpfs none /proc || exit 77; exec '" + name.string() + "'" + arguments;
    return run_without_terminal({"/bin/sh", "-c",
                                 "exec unshare --user --map-root-user --mount /bin/sh -c \"$1\"",
                                 "sh", script});
}

bool namespaces_refused(const DetachedRun& run) {
    return run.end.exit_code == 77 || run.standard_error.find("unshare") != std::string::npos;
}

// In a mount namespace whose /proc is an empty folder, as in a chroot or
// an early boot, the launcher goes by the name it was started by.
TEST(KestraLauncher, FindsTheLockProgramWithoutProc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers read /proc for themselves";
#endif
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_symlink(fs::absolute(kestra), folder.path() / "kestra");
    const DetachedRun run = run_without_proc(folder.path() / "kestra", " -V");
    if (namespaces_refused(run)) {
        GTEST_SKIP() << "no user and mount namespaces here: " << run.standard_error;
    }
    EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
}

// A set-user-ID root copy of the launcher, and beside it a stand-in for the
// lock program that keeps what it was given (-p) and says who it runs as.
class SetUserIdTree {
public:
    SetUserIdTree() {
        const auto open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
        fs::permissions(m_folder.path(), open_to_all);
        fs::create_directories(m_folder.path() / "bin");
        fs::create_directories(m_folder.path() / "libexec" / "kestra");
        m_launcher = m_folder.path() / "bin" / "kestra";
        fs::copy_file(kestra, m_launcher);
        fs::permissions(m_launcher, fs::perms::set_uid, fs::perm_options::add);
        const fs::path stand_in = m_folder.path() / "libexec" / "kestra" / "kestra-lock";
        std::ofstream(stand_in) << "#!/bin/sh -p\ngrep -E '^(Uid|Gid):' /proc/self/status\n";
        fs::permissions(stand_in, open_to_all);
    }
    const fs::path& launcher() const { return m_launcher; }

private:
    TemporaryDirectory m_folder{"kestra-launcher-"};
    fs::path m_launcher;
};

// Set-user-ID root on the launcher would reach whatever file lies where it
// looks for the lock program, beside any link to it: it is given up, and
// the program runs as the user who started the launcher.
TEST(KestraLauncher, GivesUpSetUserIdBeforeItStartsTheLockProgram) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv, to make a set-user-ID launcher and run it";
    }
    const SetUserIdTree tree;
    struct statvfs mount {};
    if (::statvfs(tree.launcher().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << "set-user-ID has no effect where the test's files are";
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"hunter2"}}) {
        std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", tree.launcher().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const DetachedRun run = run_without_terminal(command);
        // Neither root's IDs nor any other: only those of the user who ran it.
        EXPECT_EQ(run.standard_output,
                  "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n")
            << arguments.size() << " arguments\n"
            << run.standard_error;
    }
}

// Where the kernel will not let the set user ID go (a seccomp filter stands
// in for it), the launcher stops there and says so: the lock program never
// runs with it.
TEST(KestraLauncher, StopsWhereItCannotGiveUpSetUserId) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make a set-user-ID launcher and run it";
    }
    const SetUserIdTree tree;
    const ChildEnd end = run_child([&tree] {
        if (!become_nobody_who_cannot_give_up_set_user_id()) {
            ::_exit(77);
        }
        exec_program(tree.launcher().string(), {"hunter2"});
    });
    if (end.exited_with(77)) {
        GTEST_SKIP() << "no seccomp filter or change of user here";
    }
    EXPECT_TRUE(end.exited_with(70)) << end.said;
    EXPECT_EQ(end.said, "kestra: cannot give up set-user-ID\n");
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

#if defined(__x86_64__)
// What the launcher writes to standard error, and its exit code, when the
// kernel takes at most `most` bytes of each write there (as it may when a
// signal comes in the middle of one): ptrace holds every such write to that
// length. Nothing when ptrace cannot hold the launcher here.
std::optional<std::pair<std::string, int>>
standard_error_in_short_writes(const std::vector<std::string>& arguments, unsigned long long most) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> strings = arguments;
    std::vector<char*> argv;
    for (std::string& string : strings) {
        argv.push_back(string.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errors[1], 2);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(77);
        }
        ::raise(SIGSTOP);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errors[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) {
        ::close(errors[0]);
        return std::nullopt;
    }
    // The length asked for, put back in its register once the write
    // returns: the program may still hold it there.
    std::optional<unsigned long long> asked;
    status = trace_calls(child, [&](const __ptrace_syscall_info& info) {
        user_regs_struct registers{};
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
            info.entry.args[0] == 2 && info.entry.args[2] > most) {
            ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
            asked = registers.rdx;
            registers.rdx = most;
            ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && asked) {
            ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
            registers.rdx = *std::exchange(asked, std::nullopt);
            ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
        }
        return true;
    });
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(errors[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) {
        return std::nullopt;
    }
    return std::pair{said, WEXITSTATUS(status)};
}
#endif

// A write to standard error cut short goes on from where it stopped: the
// message reads the same, whole and once.
TEST(KestraLauncher, SaysWhyItEndsWholeThroughWritesCutShort) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the write's length is set through x86-64's registers";
#else
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_directory(folder.path() / "bin");
    const fs::path alone = folder.path() / "bin" / "kestra";
    fs::copy_file(kestra, alone);
    const DetachedRun whole = run_without_terminal({alone.string(), "hunter2"});
    ASSERT_EQ(whole.end.exit_code, 70);
    const auto cut = standard_error_in_short_writes({alone.string(), "hunter2"}, 5);
    if (!cut) {
        GTEST_SKIP() << "ptrace cannot hold a child here";
    }
    EXPECT_EQ(cut->second, 70);
    EXPECT_EQ(cut->first, whole.standard_error);
#endif
}

// A launcher that refuses to start the lock program wipes the password
// before it says why and ends.
TEST(KestraLauncher, HasWipedThePasswordWhenItRefusesToStart) {
    const LauncherTree without_program;
    const LauncherTree with_program;
    with_program.with_the_real_lock_program();
    struct Case {
        const char* name;
        std::string launcher;
        rlim_t descriptor_limit;
    } const cases[] = {
        {"no lock program to start", without_program.launcher().string(), 0},
        {"no descriptor left", with_program.launcher().string(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = launcher_command_line_at({c.launcher, "hunter2"}, SYS_exit_group,
                                                           1, c.descriptor_limit);
        if (shown.empty()) {
            GTEST_SKIP() << "ptrace cannot hold a child here";
        }
        EXPECT_EQ(shown, c.launcher + std::string(9, '\0'));
    }
}

// A chain of links without /proc is followed as far as the kernel would
// follow it when starting a program, 40 links, and no further: the
// launcher refuses the chain the kernel only just started it by.
TEST(KestraLauncher, WithoutProcFollowsAChainOfLinksUpToTheKernelsLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers read /proc for themselves";
#endif
    // Refused alike with no arguments, where the lock program is to take
    // its command line itself.
    struct Case {
        int links;
        bool followed;
        const char* arguments;
    } const cases[] = {
        {1, true, " -V"}, {2, true, " -V"}, {39, true, " -V"}, {40, false, " -V"}, {40, false, ""}};
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_symlink(fs::absolute(kestra), folder.path() / "link1");
    for (int link = 2; link <= 40; ++link) {
        fs::create_symlink("link" + std::to_string(link - 1),
                           folder.path() / ("link" + std::to_string(link)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.links) + " links," + c.arguments);
        const DetachedRun run =
            run_without_proc(folder.path() / ("link" + std::to_string(c.links)), c.arguments);
        if (namespaces_refused(run)) {
            GTEST_SKIP() << "no user and mount namespaces here: " << run.standard_error;
        }
        if (c.followed) {
            EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
            EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
        } else {
            EXPECT_EQ(run.end.exit_code, 70);
            EXPECT_EQ(run.standard_error, "kestra: cannot find the lock program: the path to it "
                                          "is too long, or loops\n");
        }
    }
}

// Without /proc, a link whose target is as long as a path may be (4,095
// bytes) is followed too.
TEST(KestraLauncher, WithoutProcFollowsALinkAsLongAsAPathMayBe) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers read /proc for themselves";
#endif
    const TemporaryDirectory folder("kestra-launcher-");
    fs::create_symlink(fs::absolute(kestra), folder.path() / "b");
    std::string target = folder.path().string() + "/";
    if ((4095 - target.size() - 1) % 2 != 0) {
        target += "/";
    }
    while (target.size() < 4095 - 1) {
        target += "./";
    }
    target += "b";
    ASSERT_EQ(target.size(), 4095u);
    fs::create_symlink(target, folder.path() / "a");
    const DetachedRun run = run_without_proc(folder.path() / "a", " -V");
    if (namespaces_refused(run)) {
        GTEST_SKIP() << "no user and mount namespaces here: " << run.standard_error;
    }
    EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
}

// Started without /proc by a name with no folder in it, relative to where
// it runs, itself or a link to it, the launcher still finds its lock program.
TEST(KestraLauncher, WithoutProcFindsTheLockProgramFromANameWithoutAFolder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers read /proc for themselves";
#endif
    const LauncherTree tree;
    tree.with_the_real_lock_program();
    fs::create_symlink("bin/kestra", tree.root() / "link");
    struct Case {
        const char* name;
        fs::path folder; // where it runs
    } const cases[] = {{"kestra", tree.root() / "bin"}, {"link", tree.root()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamespaceRun run = in_own_mount_namespace([&] {
            if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0 ||
                ::chdir(c.folder.c_str()) != 0) {
                return std::string("cannot hide /proc: ") + std::strerror(errno);
            }
            const ChildEnd end = run_child([&c] {
                char* const argv[] = {const_cast<char*>(c.name), const_cast<char*>("-V"), nullptr};
                ::execve(c.name, argv, environ);
            });
            return "exit " + std::to_string(WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1) +
                   ": " + end.said;
        });
        if (!run.granted) {
            GTEST_SKIP() << run.why_not;
        }
        ASSERT_TRUE(run.output.has_value()) << run.why_not;
        EXPECT_TRUE(run.output->starts_with("exit 0: kestra ")) << *run.output;
    }
}

// A lock program that cannot be started is one line with the kernel's
// reason and exit code 70, even when standard error itself cannot take it;
// the password given is in none of it.
TEST(KestraLauncher, SaysWhyItCannotStartTheLockProgramAndEnds70) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // the lock program
        const char* reason;
    };
    const auto write_file = [](const fs::path& path, const std::string& text, fs::perms perms) {
        std::ofstream(path) << text;
        fs::permissions(path, perms);
    };
    const Case cases[] = {
        {"none there", [](const fs::path&) {}, "No such file or directory"},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "Permission denied"},
        {"a link to itself", [](const fs::path& at) { fs::create_symlink(at.filename(), at); },
         "error 40"},
        {"no program at all",
         [&](const fs::path& at) { write_file(at, "\x7f\x01junk", fs::perms::owner_all); },
         "Exec format error"},
        {"a path through a file",
         [&](const fs::path& at) {
             write_file(at.parent_path() / "file", "", fs::perms::owner_all);
             fs::create_symlink("file/kestra-lock", at);
         },
         "error 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherTree tree;
        c.make(tree.lock_program());
        const std::string said_line =
            "kestra: cannot start " + tree.lock_program_as_named() + ": " + c.reason + "\n";
        const DetachedRun run = run_without_terminal({tree.launcher().string(), "hunter2"});
        EXPECT_EQ(run.end.exit_code, 70);
        EXPECT_EQ(run.standard_error, said_line);
        EXPECT_EQ(run.standard_output, "");
    }
    // Nowhere to say it: the launcher still ends at once, and ends 70.
    for (const char* standard_error : {"2>/dev/full", "2>&-"}) {
        SCOPED_TRACE(standard_error);
        const LauncherTree tree;
        const DetachedRun run = run_without_terminal(
            {"/bin/sh", "-c",
             std::string("timeout 5 \"$0\" hunter2 ") + standard_error + "; echo $?",
             tree.launcher().string()});
        EXPECT_EQ(run.standard_output, "70\n");
    }
}

// The descriptor for the arguments needs one more beside it for the lock
// program's loader: at the limit the launcher refuses, naming the program;
// with descriptors open up to a number of two digits it hands the right
// one over, and with no room for the arguments it starts the lock program
// with them on its command line.
TEST(KestraLauncher, HandsTheArgumentsOverOrSaysNoDescriptorIsLeft) {
    const LauncherTree tree;
    tree.with_the_real_lock_program();
    struct Case {
        const char* name;
        std::string set_up; // bash, before the launcher starts
        bool started;
    } const cases[] = {
        {"one descriptor left", "ulimit -n 4", false},
        {"two left", "ulimit -n 5", true},
        // Writes to the memory file fail (EFBIG): the lock program takes
        // its arguments from its own command line instead.
        {"no room in the memory file", "trap '' XFSZ; ulimit -f 0", true},
        {"the arguments on descriptor 12",
         "for fd in {3..11}; do eval \"exec $fd</dev/null\"; done", true},
        {"12 at its limit", "for fd in {3..11}; do eval \"exec $fd</dev/null\"; done; ulimit -n 13",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the standard descriptors come from the test.
        const std::string script =
            "for fd in {3..20}; do eval \"exec $fd<&-\"; done; " + c.set_up + "; exec \"$0\" -V";
        const DetachedRun run =
            run_without_terminal({"/bin/bash", "-c", script, tree.launcher().string()});
        if (c.started) {
            EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
            EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
        } else {
            EXPECT_EQ(run.end.exit_code, 70);
            EXPECT_EQ(run.standard_error, "kestra: cannot start " + tree.lock_program_as_named() +
                                              ": no descriptor left for it\n");
        }
    }
}

// A socket pair the kernel refuses for want of a descriptor, in the process
// (EMFILE) or in the whole system (ENFILE), is said so; refused for any
// other reason (a filter, say), the lock program hides its arguments itself
// and starts all the same. A seccomp filter stands in for the kernel.
TEST(KestraLauncher, SaysNoDescriptorIsLeftOnlyWhenTheKernelHasNone) {
    const LauncherTree tree;
    tree.with_the_real_lock_program();
    const struct {
        const char* name;
        int error;
        bool started;
    } cases[] = {
        {"EMFILE", EMFILE, false},
        {"ENFILE", ENFILE, false},
        {"EPERM", EPERM, true},
        {"EINVAL", EINVAL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnd end = run_child([&] {
            if (!refuse_calls({SYS_socketpair}, c.error)) {
                ::_exit(77);
            }
            exec_program(tree.launcher().string(), {"-V"});
        });
        if (end.exited_with(77)) {
            GTEST_SKIP() << "no seccomp filter here";
        }
        if (c.started) {
            EXPECT_TRUE(end.exited_with(0)) << end.said;
            EXPECT_TRUE(end.said.starts_with("kestra ")) << end.said;
        } else {
            EXPECT_TRUE(end.exited_with(70)) << end.said;
            EXPECT_EQ(end.said, "kestra: cannot start " + tree.lock_program_as_named() +
                                    ": no descriptor left for it\n");
        }
    }
}

// The lock program gets the caller's environment whole, however many
// arguments moved it: every variable but a KESTRA_ARGUMENTS_FD the caller
// set, and the launcher's own when there are arguments to hand over. env(1)
// stands in for the lock program and prints what it was given.
TEST(KestraLauncher, HandsTheEnvironmentOverWhole) {
    const LauncherTree tree;
    fs::create_symlink("/usr/bin/env", tree.lock_program());
    const std::vector<std::string> callers = {"KESTRA_TEST_MARK=one", "KESTRA_ARGUMENTS_FD=0",
                                              "KESTRA_TEST_EMPTY="};
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // The environment as the caller gives it, less its KESTRA_ARGUMENTS_FD.
    std::vector<std::string> given =
        lines_of(run_without_terminal({"/usr/bin/env"}, callers).standard_output);
    std::erase(given, "KESTRA_ARGUMENTS_FD=0");
    ASSERT_NE(std::find(given.begin(), given.end(), "KESTRA_TEST_MARK=one"), given.end());
    for (const std::size_t count : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(std::to_string(count) + " arguments");
        std::vector<std::string> arguments{tree.launcher().string()};
        for (std::size_t i = 0; i < count; ++i) {
            arguments.push_back("word" + std::to_string(i));
        }
        const DetachedRun run = run_without_terminal(arguments, callers);
        EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
        std::vector<std::string> handed = lines_of(run.standard_output);
        const auto own = std::find_if(handed.begin(), handed.end(), [](const std::string& line) {
            return line.starts_with("KESTRA_ARGUMENTS_FD=");
        });
        EXPECT_EQ(own != handed.end(), count > 0);
        if (own != handed.end()) {
            EXPECT_NE(*own, "KESTRA_ARGUMENTS_FD=0");
            handed.erase(own);
        }
        EXPECT_EQ(handed, given);
    }
}

// Under a name longer than its lock program's, the launcher still finds it.
TEST(KestraLauncher, FindsTheLockProgramWhateverItsOwnName) {
    for (const char* name : {"k", "kestra", "kestra-the-screen-lock-with-a-long-name"}) {
        SCOPED_TRACE(name);
        const LauncherTree tree(name);
        tree.with_the_real_lock_program();
        const DetachedRun run = run_without_terminal({tree.launcher().string(), "-V"});
        EXPECT_EQ(run.end.exit_code, 0) << run.standard_error;
        EXPECT_EQ(run.standard_output.rfind("kestra ", 0), 0u) << run.standard_output;
    }
}

} // namespace
} // namespace kestra::testing

// The lock program's side of the launcher's hand-over: what it takes from
// the socket, what it refuses, and that the descriptor and the variable
// are gone afterwards whatever it found.
#include "programs/kestra/hand_over.hpp"
#include "programs/kestra/handed_arguments.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestra {
namespace {

using Outcome = HandedArguments::Outcome;

// Each test sets or clears the environment variable, calls HandedArguments::take on its name, then
// checks the outcome with the words or the refusal text. The descriptors named there come mostly
// from two helpers: socket_holding, where this process makes both ends, and
// socket_from_another_process, where a forked child connects. The variable belongs to the whole
// process, so a test must set its state before calling take.
constexpr const char* handed_arguments_variable = kestra::arguments_fd_variable;

// The reading end of a socket pair holding `bytes`, the writing end
// closed, as the launcher leaves it; with `keep_writer`, that end's
// descriptor, still open.
int socket_holding(const std::string& bytes, int* keep_writer = nullptr) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Nobody reads yet, so the bytes must all fit in the socket's buffer, or this write would
    // block for ever.
    EXPECT_EQ(::write(ends[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Bytes already written stay readable after the close, and the reader then meets end of file.
    if (keep_writer != nullptr) {
        *keep_writer = ends[0];
    } else {
        ::close(ends[0]);
    }
    return ends[1];
}

// A socket holding `bytes` whose other end another process made and closed.
int socket_from_another_process(const std::string& bytes) {
    // A socketpair has both ends made by its caller, so a foreign end needs a listener that a
    // child connects to.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name, this process's own.
    const std::string name = "kestra-test-" + std::to_string(::getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The zero byte at the front of sun_path marks the name as abstract, so no file is left
    // behind. Such a name is delimited by this length alone: with process number 1234 it is 1 + 16
    // bytes past the offset, and counting more would make the padding part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    // Listening comes before the fork, so the child can connect, write and exit even before accept
    // is called.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool sent =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::_exit(sent ? 0 : 1);
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    // Once the child has been waited for, its end is certainly closed, so an open other end cannot
    // be the ground for refusal.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    ::close(listener);
    return accepted;
}

bool is_open(int fd) {
    // Only EBADF means closed. A number reused by a later open would count as open, so check
    // before opening anything else.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

std::vector<std::string> words_of(const HandedArguments& handed) {
    std::vector<std::string> words;
    for (const char* argument : handed.arguments()) {
        words.emplace_back(argument);
    }
    return words;
}

TEST(HandedArguments, TakesNothingWhenNoLauncherHandedAny) {
    ::unsetenv(handed_arguments_variable);
    const HandedArguments handed = HandedArguments::take(handed_arguments_variable);
    EXPECT_EQ(handed.outcome(), Outcome::none);
    EXPECT_TRUE(handed.arguments().empty());
}

TEST(HandedArguments, TakesEachWordAndClosesTheSocket) {
    const std::string long_word(150'000, 'w');
    // The explicit lengths keep the embedded NULs: "my", NUL, "pass", NUL is 2 + 1 + 4 + 1 = 8
    // bytes. A leading NUL ends an empty word, and an empty socket is still taken, with no words.
    const struct {
        std::string bytes;
        std::vector<std::string> words;
    } cases[] = {
        {std::string("my\0pass\0", 8), {"my", "pass"}},
        {std::string("\0x y\0", 5), {"", "x y"}},
        {"", {}},
        {long_word + '\0' + "z" + '\0', {long_word, "z"}},
    };
    for (const auto& test : cases) {
        const int fd = socket_holding(test.bytes);
        ::setenv(handed_arguments_variable, std::to_string(fd).c_str(), 1);
        const HandedArguments handed = HandedArguments::take(handed_arguments_variable);
        EXPECT_EQ(handed.outcome(), Outcome::taken) << handed.refusal();
        EXPECT_EQ(words_of(handed), test.words);
        EXPECT_FALSE(is_open(fd));
        EXPECT_EQ(std::getenv(handed_arguments_variable), nullptr);
    }
}

TEST(HandedArguments, RefusesWhatNoLauncherWroteAndClosesItAllTheSame) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Seven bytes include the literal's closing NUL, so the content is well formed and only the
    // kind of descriptor is wrong.
    ASSERT_EQ(::write(pipe_ends[1], "secret", 7), 7);
    ::close(pipe_ends[1]);
    const int memory_file = ::memfd_create("test-arguments", 0);
    ASSERT_EQ(::write(memory_file, "secret", 7), 7);
    int writer = -1;
    const int still_written = socket_holding(std::string("secret\0", 7), &writer);
    // Six bytes without a NUL, unlike the other sockets here.
    const int unended = socket_holding("secret");
    const int from_another = socket_from_another_process(std::string("secret\0", 7));
    const auto descriptor = [](int fd) { return "descriptor " + std::to_string(fd); };
    // An empty value means the number in fd is used; an fd of -1 means there is no descriptor to
    // check afterwards.
    const struct {
        std::string name;
        std::string value;
        int fd;
        std::string refusal;
    } cases[] = {
        {"a pipe", std::to_string(pipe_ends[0]), pipe_ends[0],
         descriptor(pipe_ends[0]) + " is not the launcher's socket"},
        {"a file in memory", std::to_string(memory_file), memory_file,
         descriptor(memory_file) + " is not the launcher's socket"},
        {"an argument with no end", "", unended, "the last argument is not ended"},
        {"a socket whose other end is open", std::to_string(still_written), still_written,
         descriptor(still_written) + " still has its other end open"},
        {"a socket another process made", "", from_another,
         descriptor(from_another) + " is a socket another process made"},
        {"no number", "3x", -1, "no descriptor"},
        {"a negative number", "-3", -1, "no descriptor"},
        {"a closed descriptor", "987", -1, "descriptor 987: " + std::string(std::strerror(EBADF))},
    };
    for (const auto& test : cases) {
        ::setenv(handed_arguments_variable,
                 test.value.empty() ? std::to_string(test.fd).c_str() : test.value.c_str(), 1);
        const HandedArguments handed = HandedArguments::take(handed_arguments_variable);
        EXPECT_EQ(handed.outcome(), Outcome::refused) << test.name;
        EXPECT_EQ(handed.refusal(), test.refusal) << test.name;
        EXPECT_TRUE(handed.arguments().empty()) << test.name;
        if (test.fd >= 0) {
            EXPECT_FALSE(is_open(test.fd)) << test.name;
        }
        EXPECT_EQ(std::getenv(handed_arguments_variable), nullptr) << test.name;
    }
    ::close(writer);
}

// What errno held before (a call a signal cut off earlier, say) is no
// reason to read again: the words are taken once, whole.
TEST(HandedArguments, TakesTheWordsWhateverErrnoHeldBefore) {
    const int fd = socket_holding(std::string("my") + '\0' + "pass" + '\0');
    ::setenv(handed_arguments_variable, std::to_string(fd).c_str(), 1);
    // In this style the child runs the test binary afresh up to the death statement, so it makes
    // its own socket and sets its own variable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto take_with_stale_errno = [] {
        ::alarm(10); // ends a read tried for ever
        errno = EINTR;
        const HandedArguments handed = HandedArguments::take(handed_arguments_variable);
        // The child's verdict reaches the parent only as its exit code, so outcome and words are
        // folded into 0 or 1.
        const std::vector<std::string> expected{"my", "pass"};
        ::_exit(handed.outcome() == Outcome::taken && words_of(handed) == expected ? 0 : 1);
    };
    // The parent never calls take itself, which is why it clears the variable and closes the
    // socket below. If the alarm kills the child, that is no exit with code 0, and the test fails
    // instead of hanging.
    EXPECT_EXIT(take_with_stale_errno(), ::testing::ExitedWithCode(0), "");
    ::unsetenv(handed_arguments_variable);
    ::close(fd);
}

} // namespace
} // namespace kestra

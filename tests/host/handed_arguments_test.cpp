// The lock program's side of the launcher's hand-over: what it takes from
// the memory file, what it refuses, and that the descriptor and the
// variable are gone afterwards whatever it found.
#include "pc/host/handed_arguments.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace pc::host {
namespace {

using Outcome = HandedArguments::Outcome;

// The caller gets an open descriptor whose offset stands after the last byte written, not at the
// start; take() is expected to close it.
int memory_file_holding(const std::string& bytes) {
    const int fd = ::memfd_create("test-arguments", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

bool is_open(int fd) {
    // Only EBADF proves the number is closed; a failure for another reason still counts as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Copies each argument into a string, so that tests compare the characters and not the pointers.
std::vector<std::string> words_of(const HandedArguments& handed) {
    std::vector<std::string> words;
    for (const char* argument : handed.arguments()) {
        words.emplace_back(argument);
    }
    return words;
}

// The variable is cleared first, as one inherited from the test's own environment would count as a
// hand-over.
TEST(HandedArguments, TakesNothingWhenNoLauncherHandedAny) {
    ::unsetenv(handed_arguments_variable);
    const HandedArguments handed = HandedArguments::take();
    EXPECT_EQ(handed.outcome(), Outcome::none);
    EXPECT_TRUE(handed.arguments().empty());
}

TEST(HandedArguments, TakesEachWordAndClosesTheFile) {
    const struct {
        // Built with an explicit length where NULs occur, since a plain literal would stop at the
        // first one. Each NUL ends a word, so the five bytes of the second case give an empty word
        // and then "x y"; no bytes give no words.
        std::string bytes;
        std::vector<std::string> words;
    } cases[] = {
        {std::string("my\0pass\0", 8), {"my", "pass"}},
        {std::string("\0x y\0", 5), {"", "x y"}},
        {"", {}},
    };
    for (const auto& test : cases) {
        const int fd = memory_file_holding(test.bytes);
        ::setenv(handed_arguments_variable, std::to_string(fd).c_str(), 1);
        const HandedArguments handed = HandedArguments::take();
        EXPECT_EQ(handed.outcome(), Outcome::taken) << handed.refusal();
        EXPECT_EQ(words_of(handed), test.words);
        // Checked while handed is still alive, so the closing must have happened in take() and not
        // in a destructor.
        EXPECT_FALSE(is_open(fd));
        EXPECT_EQ(std::getenv(handed_arguments_variable), nullptr);
    }
}

TEST(HandedArguments, RefusesWhatNoLauncherWroteAndClosesItAllTheSame) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[1]);
    // Six bytes without a closing NUL, so the only word never ends.
    const int unended = memory_file_holding("secret");
    const struct {
        std::string name;
        std::string value;
        // The descriptor that must be closed afterwards, or -1 where the value names none that the
        // test opened.
        int fd;
    } cases[] = {
        {"a pipe", std::to_string(pipe_ends[0]), pipe_ends[0]},
        {"an argument with no end", std::to_string(unended), unended},
        {"no number", "3x", -1},
        {"a closed descriptor", "987", -1},
    };
    for (const auto& test : cases) {
        ::setenv(handed_arguments_variable, test.value.c_str(), 1);
        const HandedArguments handed = HandedArguments::take();
        EXPECT_EQ(handed.outcome(), Outcome::refused) << test.name;
        EXPECT_FALSE(handed.refusal().empty()) << test.name;
        EXPECT_TRUE(handed.arguments().empty()) << test.name;
        if (test.fd >= 0) {
            EXPECT_FALSE(is_open(test.fd)) << test.name;
        }
        EXPECT_EQ(std::getenv(handed_arguments_variable), nullptr) << test.name;
    }
}

// What errno held before (a call a signal cut off earlier, say) is no
// reason to read again: the words are taken once, whole.
TEST(HandedArguments, TakesTheWordsWhateverErrnoHeldBefore) {
    const int fd = memory_file_holding(std::string("my") + '\0' + "pass" + '\0');
    ::setenv(handed_arguments_variable, std::to_string(fd).c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto take_with_stale_errno = [] {
        ::alarm(10); // ends a read tried for ever
        errno = EINTR;
        const HandedArguments handed = HandedArguments::take();
        const std::vector<std::string> expected{"my", "pass"};
        ::_exit(handed.outcome() == Outcome::taken && words_of(handed) == expected ? 0 : 1);
    };
    EXPECT_EXIT(take_with_stale_errno(), ::testing::ExitedWithCode(0), "");
    ::unsetenv(handed_arguments_variable);
    ::close(fd);
}

// A memory file that cannot be read (open for writing only) is refused
// with the reason, at once: no read is tried again but one a signal cut off.
TEST(HandedArguments, RefusesAMemoryFileItCannotReadAtOnce) {
    const int holding = memory_file_holding(std::string("secret") + '\0');
    const int write_only =
        ::open(("/proc/self/fd/" + std::to_string(holding)).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(write_only, 0);
    ::close(holding);
    ::setenv(handed_arguments_variable, std::to_string(write_only).c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10); // ends a read tried for ever
            const HandedArguments handed = HandedArguments::take();
            std::fprintf(stderr, "%s", handed.refusal().c_str());
            ::_exit(handed.outcome() == Outcome::refused && !is_open(write_only) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), std::strerror(EBADF));
    ::unsetenv(handed_arguments_variable);
    ::close(write_only);
}

} // namespace
} // namespace pc::host

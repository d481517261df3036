// The GNU screen window from STY and WINDOW, and the commands that empty its
// scrollback, run through a stand-in for screen that records them.
#include "pc/host/screen_window.hpp"
#include "tests/support/own_mount_namespace.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pc::host::screen_window;
using pc::host::scrollback_lines_of_info;

TEST(ScreenWindow, IsTakenOnlyFromAWellFormedSessionAndWindowNumber) {
    struct Case {
        const char* session;
        const char* window;
        bool taken;
    } const cases[] = {
        {"12345.pts-3.host", "0", true},
        {"77.kestra-test-77", "12", true},
        {"1.a;b$(x)", "1", true},
        {nullptr, "0", false},
        {"12345.pts-3.host", nullptr, false},
        {"", "0", false},
        {"12345.pts-3.host", "", false},
        {"12345.pts-3.host", "-1", false},
        {"12345.pts-3.host", "1 ", false},
        {"12345.pts-3.host", "12345", false},
        {"a/b", "0", false},
        {"a b", "0", false},
        {"a\nb", "0", false},
    };
    for (const Case& c : cases) {
        const auto window = screen_window(c.session, c.window);
        EXPECT_EQ(window.has_value(), c.taken)
            << (c.session ? c.session : "(none)") << " " << (c.window ? c.window : "(none)");
        if (window) {
            EXPECT_EQ(window->session, c.session);
            EXPECT_EQ(window->window, c.window);
        }
    }
}

TEST(ScreenWindow, ReadsTheScrollbackSizeFromInfo) {
    EXPECT_EQ(scrollback_lines_of_info("(3,7)/(80,24)+321 +(+)flow UTF-8 0(sh)\n"), 321u);
    EXPECT_EQ(scrollback_lines_of_info("(1,1)/(100,30)+0 -flow UTF-8 2(bash)"), 0u);
    EXPECT_EQ(scrollback_lines_of_info("No screen session found.\n"), std::nullopt);
    EXPECT_EQ(scrollback_lines_of_info("(1,1)/(80,24) +flow"), std::nullopt);
    EXPECT_EQ(scrollback_lines_of_info(""), std::nullopt);
}

// The stand-in answers info as screen would (or, as one too old to say
// its scrollback, with nothing) and writes down every argument it was given,
// one a line: the session name reaches it as one argument, never through a
// shell. A size it cannot read is given back as screen's own default.
TEST(ScreenWindow, EmptiesTheScrollbackAndGivesItBackItsSize) {
    const struct {
        const char* info;
        const char* given_back;
    } cases[] = {
        {"(1,1)/(80,24)+250 +flow UTF-8 0(sh)", "scrollback 250"},
        {"", "scrollback 100"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.info);
        const kestra::testing::TemporaryDirectory directory("kestra-screen-window-");
        const std::string log = (directory.path() / "arguments").string();
        const std::string program = (directory.path() / "screen").string();
        {
            std::ofstream script(program);
            script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log
                   << "'\necho ---- >> '" << log << "'\n"
                   << "[ \"$5\" = -Q ] && echo '" << test.info << "'\nexit 0\n";
        }
        ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
        const auto window = screen_window("9.a;b$(id)`id`$HOME", "3");
        ASSERT_TRUE(window);
        const auto open_descriptors = [] {
            return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator{});
        };
        const auto open_before = open_descriptors();
        // An errno an earlier interrupted call left behind is no answer of
        // screen's.
        errno = EINTR;
        EXPECT_TRUE(pc::host::erase_screen_scrollback(*window, program));
        EXPECT_EQ(open_descriptors(), open_before) << "a descriptor left open";
        std::ifstream recorded(log);
        const std::string arguments(std::istreambuf_iterator<char>(recorded), {});
        EXPECT_EQ(arguments,
                  std::string("-S\n9.a;b$(id)`id`$HOME\n-p\n3\n-Q\ninfo\n----\n"
                              "-S\n9.a;b$(id)`id`$HOME\n-p\n3\n-X\neval\nscrollback 0\n") +
                      test.given_back + "\n----\n");
    }
}

// A screen that cannot be run is said so, and the child that could not
// start it ends there, rather than running on as a copy of its caller.
TEST(ScreenWindow, SaysSoWhenScreenCannotBeRun) {
    const kestra::testing::TemporaryDirectory directory("kestra-screen-window-");
    const auto ran_on = directory.path() / "ran on";
    const auto window = screen_window("1.x", "0");
    ASSERT_TRUE(window);
    const pid_t caller = ::getpid();
    const bool erased = pc::host::erase_screen_scrollback(*window, "/nonexistent/screen");
    if (::getpid() != caller) {
        std::ofstream(ran_on) << "the child came back from its exec\n";
        ::_exit(0);
    }
    EXPECT_FALSE(erased);
    EXPECT_FALSE(std::filesystem::exists(ran_on));
}

// Without /dev/null for its input and errors, screen is not run at all:
// not with the lock's own terminal as its input, output and errors.
TEST(ScreenWindow, IsNotRunWithoutDevNull) {
    const kestra::testing::TemporaryDirectory directory("kestra-screen-window-");
    const std::string ran = (directory.path() / "ran").string();
    const std::string program = (directory.path() / "screen").string();
    {
        std::ofstream script(program);
        script << "#!/bin/sh\necho ran >> '" << ran << "'\nexit 0\n";
    }
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    const auto window = screen_window("1.x", "0");
    ASSERT_TRUE(window);
    const kestra::testing::NamespaceRun run = kestra::testing::in_own_mount_namespace([&] {
        if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
            return std::string("cannot mount: ") + std::strerror(errno);
        }
        return std::string(pc::host::erase_screen_scrollback(*window, program) ? "emptied"
                                                                               : "refused");
    });
    if (!run.granted) {
        GTEST_SKIP() << run.why_not;
    }
    ASSERT_TRUE(run.output) << run.why_not;
    EXPECT_EQ(*run.output, "refused");
    EXPECT_FALSE(std::filesystem::exists(ran)) << "screen ran";
}

} // namespace

// The owned descriptor: closed once, with its owner or at reset, and after
// that neither held nor closed again, whatever number the next open takes.
#include "pc/host/file_descriptor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <utility>

namespace pc::host {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

TEST(FileDescriptor, ClosesOnceAndThenHoldsNothing) {
    // Standard input open, so that a reset that took 0 for its own would
    // show by closing it.
    if (!is_open(0)) {
        ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
    }
    const int number = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(number, 0);
    {
        FileDescriptor fd(number);
        EXPECT_TRUE(fd);
        EXPECT_EQ(fd.get(), number);
        fd.reset();
        EXPECT_FALSE(fd);
        EXPECT_FALSE(is_open(number));
        fd.reset();
    }
    EXPECT_TRUE(is_open(0));

    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int moved = first.get();
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), moved);
    first = std::move(second);
    EXPECT_EQ(first.get(), moved);
    EXPECT_FALSE(second);
    EXPECT_TRUE(is_open(moved));

    // One assigned over is closed, and so is one whose owner ends.
    first = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(is_open(moved));
    const int owned = first.get();
    { const FileDescriptor ending(std::move(first)); }
    EXPECT_FALSE(is_open(owned));
}

} // namespace
} // namespace pc::host

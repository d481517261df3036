// A libasound.so.2 that has none of the library's functions, as an old or
// broken one might lack some: loaded, it says so on standard error, so that
// a test knows the speaker found this one and not the real library.
#include <unistd.h>

namespace {

[[gnu::constructor]] void say_loaded() {
    constexpr char loaded[] = "incomplete libasound loaded\n";
    [[maybe_unused]] const ssize_t wrote = ::write(STDERR_FILENO, loaded, sizeof loaded - 1);
}

} // namespace

// What kestra's launcher and its lock program agree on. No library header:
// the launcher, which has no C library, includes it too.
#pragma once

namespace kestra {

// Names the descriptor of the socket the launcher hands the arguments over
// on; the launcher sets it, the lock program reads and removes it.
inline constexpr char arguments_fd_variable[] = "KESTRA_ARGUMENTS_FD";

// Exit codes both give: a command line refused, nothing locked; a fault of
// kestra itself.
inline constexpr int exit_refused = 2;
inline constexpr int exit_fault = 70;

} // namespace kestra

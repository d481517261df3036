// Privileges the program was given by its file: a capability set on it
// (setcap), or set-user-ID or set-group-ID. The user who starts it may
// have none of them, so such a start trusts nothing that user hands it
// beyond what the user could do without them: the kernel marks it
// (AT_SECURE), the C library then ignores the dynamic loader's variables,
// and this program keeps only what its run needs.
#pragma once

#include <string>

namespace kestra {

// Whether the kernel gave this process privileges that its starter lacks.
bool started_with_privileges();

// Back to the real user and group, all three of each: a set-user-ID file
// gives nothing. Leaving user 0 this way drops every capability too.
// Empty, or what failed.
std::string give_up_set_ids();

// Every capability dropped, or, with `keep_tty_config`, all but
// CAP_SYS_TTY_CONFIG, and none left to inherit. Empty, or what failed.
std::string limit_capabilities(bool keep_tty_config);

} // namespace kestra

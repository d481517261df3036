// Keeping the password out of other processes' sight and out of swap.
//
//   where the secret is              what keeps it
//   the command line, from the       kestra's launcher, which wipes it and
//   first moment of the process      hands it over through a socket; started
//                                    without it, hide_command_line, run before
//                                    anything else in the process: the
//                                    arguments move to private memory, and the
//                                    kernel's copy (/proc/PID/cmdline) is wiped
//   the string space (password,      lock_secret_memory: all memory mapped
//   typed entries, key buffer), the  at the time locked when the limit allows,
//   machine (type-ahead, decoder,    otherwise the program's data, its stack
//   read buffer) on the stack, the   and its heap; nothing when even that is
//   command tail on the heap         refused (the program runs on)
#pragma once

#include <string>

namespace kestra {

// For the program's pre-init array: the dynamic loader runs it before any
// library's constructors. argv[1] onwards then point at private copies;
// the area the kernel shows keeps only the program's name and the
// arguments' length (as NUL bytes). Arguments longer than the private area
// (64 KiB in all) stay where they are until the front door wipes them.
void hide_command_line(int argc, char** argv, char** envp);

// No core dump, and no debugger of the same user, may read what the
// process holds (the password above all), nor may it be paged out to swap
// where the limit allows (lock_secret_memory). First thing, before any
// secret.
void keep_memory_private();

enum class MemoryLocked { everything, secrets, nothing };

struct MemoryLocking {
    MemoryLocked locked = MemoryLocked::nothing;
    // What was refused, when not everything was locked.
    std::string refused;
};

// Locks against paging out, with the pages counted only as they are used.
MemoryLocking lock_secret_memory();

// The program's data, its stack and its heap, each as far as it reaches
// now. Tried by lock_secret_memory when the limit refuses all of it.
MemoryLocking lock_secret_regions();

} // namespace kestra

// The few Linux system calls the launcher makes, without a C library: it
// runs before any library could set itself up.
#pragma once

namespace launcher {

using Word = long;
// No header, not even the compiler's own: nothing the target lacks is needed.
using Size = decltype(sizeof 0);

#if defined(__x86_64__)
enum class Call : Word {
    write = 1,
    close = 3,
    socketpair = 53,
    execve = 59,
    getuid = 102,
    getgid = 104,
    setresuid = 117,
    setresgid = 119,
    exit_group = 231,
    readlinkat = 267,
};

inline Word call(Call number, Word a = 0, Word b = 0, Word c = 0, Word d = 0) {
    Word result;
    register Word r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(static_cast<Word>(number)), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}
#elif defined(__aarch64__)
enum class Call : Word {
    write = 64,
    close = 57,
    socketpair = 199,
    execve = 221,
    setresuid = 147,
    setresgid = 149,
    getuid = 174,
    getgid = 176,
    exit_group = 94,
    readlinkat = 78,
};

inline Word call(Call number, Word a = 0, Word b = 0, Word c = 0, Word d = 0) {
    register Word x8 asm("x8") = static_cast<Word>(number);
    register Word x0 asm("x0") = a;
    register Word x1 asm("x1") = b;
    register Word x2 asm("x2") = c;
    register Word x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#else
#error "the launcher knows the system calls of x86-64 and AArch64 only"
#endif

// A failed call returns the error number, negated.
inline bool failed(Word result) {
    return result < 0 && result > -4096;
}

constexpr Word at_fdcwd = -100;
constexpr Word error_interrupted = 4;
constexpr Word error_would_block = 11;        // EAGAIN
constexpr Word error_too_many_files = 24;     // EMFILE
constexpr Word error_too_many_in_system = 23; // ENFILE

constexpr Word address_family_unix = 1;    // AF_UNIX
constexpr Word socket_stream = 1;          // SOCK_STREAM
constexpr Word socket_nonblocking = 04000; // SOCK_NONBLOCK, as O_NONBLOCK

} // namespace launcher

// kestra as the shell starts it: a launcher with no C library, so that the
// first code of the process is its own. Any other program shows its
// command line in /proc/PID/cmdline, to every user, while the dynamic
// loader and the C library set themselves up, a millisecond and more; a
// password given there would be readable all that time.
//
// The launcher writes the arguments into one end of a pair of connected
// sockets, closes that end, wipes the arguments where the kernel shows
// them, and runs the lock program (KESTRA_LOCK_FROM_LAUNCHER, a path
// from the launcher's own folder) with only its name for a command line and the
// other end's descriptor in KESTRA_ARGUMENTS_FD. The lock program reads
// the arguments from there, first thing, and closes it. A socket, unlike a
// file or a pipe, cannot be opened again through /proc/PID/fd, so no other
// process, of this user or another, reads what waits in it.
#include "linux_calls.hpp"

namespace {

using namespace launcher;

// As the lock program's: a command line it cannot take, and a fault.
constexpr int exit_refused = 2;
constexpr int exit_fault = 70;
constexpr char arguments_variable[] = "KESTRA_ARGUMENTS_FD=";
constexpr Word auxv_secure = 23;         // AT_SECURE
constexpr Word auxv_exec_file_name = 31; // AT_EXECFN
constexpr Word longest_path = 4096;

Size length_of(const char* text) {
    Size length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

void write_all(Word fd, const char* bytes, Size length, Word& error) {
    while (length > 0 && error == 0) {
        const Word written =
            call(Call::write, fd, reinterpret_cast<Word>(bytes), static_cast<Word>(length));
        if (failed(written)) {
            if (-written != error_interrupted) {
                error = -written;
            }
            continue;
        }
        bytes += written;
        length -= static_cast<Size>(written);
    }
}

void say(const char* text) {
    Word ignored = 0;
    write_all(2, text, length_of(text), ignored);
}

// A number as decimal digits.
class Decimal {
public:
    explicit Decimal(Word number) {
        *--m_first = '\0';
        do {
            *--m_first = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
    }
    const char* text() const { return m_first; }

private:
    char m_digits[24];
    char* m_first = m_digits + sizeof m_digits;
};

[[noreturn]] void end(int status) {
    for (;;) {
        call(Call::exit_group, status);
    }
}

// "kestra: cannot start PATH: REASON", and the launcher's end.
[[noreturn]] void cannot_start(const char* program, Word error) {
    say("kestra: cannot start ");
    say(program);
    say(": ");
    switch (error) {
    case 2:
        say("No such file or directory");
        break;
    case 13:
        say("Permission denied");
        break;
    case 8:
        say("Exec format error");
        break;
    default:
        say("error ");
        say(Decimal(error).text());
    }
    say("\n");
    end(exit_fault);
}

[[noreturn]] void cannot_find_program() {
    say("kestra: cannot find the lock program: the path to it is too long, or loops\n");
    end(exit_fault);
}

class Path {
public:
    bool append(const char* text, Size length) {
        if (length > sizeof m_bytes - 1 - m_length) {
            return false;
        }
        for (Size i = 0; i < length; ++i) {
            m_bytes[m_length++] = text[i];
        }
        m_bytes[m_length] = '\0';
        return true;
    }

    // Keeps the folder, with its final slash; "./" when there is none.
    void keep_folder() {
        while (m_length > 0 && m_bytes[m_length - 1] != '/') {
            --m_length;
        }
        m_bytes[m_length] = '\0';
        if (m_length == 0) {
            append("./", 2);
        }
    }

    char* data() { return m_bytes; }
    Size capacity() const { return sizeof m_bytes - 1; }
    void set_length(Size length) {
        m_length = length;
        m_bytes[m_length] = '\0';
    }

private:
    char m_bytes[longest_path + 256];
    Size m_length = 0;
};

// Where the launcher's own file is, started by the name `path`: each
// symbolic link followed, as the kernel would, up to its limit of 40.
bool follow_links(Path& path) {
    for (int links = 0; links < 40; ++links) {
        char target[longest_path];
        const Word read = call(Call::readlinkat, at_fdcwd, reinterpret_cast<Word>(path.data()),
                               reinterpret_cast<Word>(target), longest_path);
        if (failed(read)) {
            return true; // no link: the file itself
        }
        if (read >= longest_path) {
            return false;
        }
        if (target[0] == '/') {
            path.set_length(0);
        } else {
            path.keep_folder();
        }
        if (!path.append(target, static_cast<Size>(read))) {
            return false;
        }
    }
    return false;
}

// An entry of the auxiliary vector, which follows the environment; 0 when
// it is not there.
Word auxiliary_value(char** envp, Word type) {
    char** after_environment = envp;
    while (*after_environment != nullptr) {
        ++after_environment;
    }
    for (Word* entry = reinterpret_cast<Word*>(after_environment + 1); entry[0] != 0; entry += 2) {
        if (entry[0] == type) {
            return entry[1];
        }
    }
    return 0;
}

// The lock program beside this launcher: found from the launcher's own
// file as the kernel knows it, or, where /proc is not mounted, from the
// name it was started by.
bool find_program(Path& program, char** envp) {
    const Word read =
        call(Call::readlinkat, at_fdcwd, reinterpret_cast<Word>("/proc/self/exe"),
             reinterpret_cast<Word>(program.data()), static_cast<Word>(program.capacity()));
    if (!failed(read) && read < longest_path) {
        program.set_length(static_cast<Size>(read));
    } else {
        const char* started_as =
            reinterpret_cast<const char*>(auxiliary_value(envp, auxv_exec_file_name));
        program.set_length(0);
        if (started_as == nullptr || !program.append(started_as, length_of(started_as)) ||
            !follow_links(program)) {
            return false;
        }
    }
    program.keep_folder();
    return program.append(KESTRA_LOCK_FROM_LAUNCHER, sizeof KESTRA_LOCK_FROM_LAUNCHER - 1);
}

// Copies the environment from `from` to `to`, which may overlap it from
// below, leaving out any KESTRA_ARGUMENTS_FD the caller had set.
void copy_environment(char** from, char** to) {
    for (; *from != nullptr; ++from) {
        if (!starts_with(*from, arguments_variable)) {
            *to++ = *from;
        }
    }
    *to = nullptr;
}

// "KESTRA_ARGUMENTS_FD=N".
class ArgumentsVariable {
public:
    explicit ArgumentsVariable(Word fd) {
        Size length = 0;
        const auto append = [&](const char* from) {
            for (; *from != '\0'; ++from) {
                m_text[length++] = *from;
            }
        };
        append(arguments_variable);
        append(Decimal(fd).text());
        m_text[length] = '\0';
    }

    char* text() { return m_text; }

private:
    char m_text[sizeof arguments_variable + 24];
};

void wipe(char* text) {
    for (volatile char* byte = text; *byte != '\0'; ++byte) {
        *byte = '\0';
    }
}

// All but the name.
void wipe_arguments(Word argc, char** argv) {
    for (Word i = 1; i < argc; ++i) {
        wipe(argv[i]);
    }
}

// Set-user-ID or set-group-ID on the launcher (the kernel marks such a
// start secure) would pass to whatever file lies where the lock program is
// looked for, beside a link to the launcher that anyone may make: they are
// given up, and the program runs as the user who started the launcher. A
// file capability on the launcher is lost at the execve anyway.
void give_up_set_ids() {
    const Word group = call(Call::getgid);
    const Word user = call(Call::getuid);
    if (failed(call(Call::setresgid, group, group, group)) ||
        failed(call(Call::setresuid, user, user, user))) {
        say("kestra: cannot give up set-user-ID\n");
        end(exit_fault);
    }
}

[[noreturn]] void run(const char* program, char** argv, char** envp, bool secure) {
    if (secure) {
        give_up_set_ids();
    }
    const Word error = call(Call::execve, reinterpret_cast<Word>(program),
                            reinterpret_cast<Word>(argv), reinterpret_cast<Word>(envp));
    cannot_start(program, -error);
}

// With the command line as it came, and no KESTRA_ARGUMENTS_FD: the lock
// program then takes (and hides) its arguments itself.
[[noreturn]] void run_as_started(const char* program, char** argv, char** envp) {
    const bool secure = auxiliary_value(envp, auxv_secure) != 0;
    copy_environment(envp, envp);
    run(program, argv, envp, secure);
}

// Whether the arguments lie one after the other, each ended by its NUL
// byte, as the kernel lays them out: then they go in one write, which the
// socket's buffer takes far better than many small ones.
bool arguments_are_contiguous(Word argc, char** argv) {
    for (Word i = 1; i + 1 < argc; ++i) {
        if (argv[i] + length_of(argv[i]) + 1 != argv[i + 1]) {
            return false;
        }
    }
    return true;
}

// Writes the arguments, each ended by its NUL byte, into `fd`, which never
// blocks: what does not fit in the socket's buffer is an error.
Word hand_over(Word fd, Word argc, char** argv) {
    Word error = 0;
    if (arguments_are_contiguous(argc, argv)) {
        char* const last = argv[argc - 1];
        write_all(fd, argv[1], static_cast<Size>(last + length_of(last) + 1 - argv[1]), error);
    } else {
        for (Word i = 1; i < argc && error == 0; ++i) {
            write_all(fd, argv[i], length_of(argv[i]) + 1, error);
        }
    }
    return error;
}

} // namespace

// The process's first instructions hand over the stack as the kernel left
// it: the argument count, the arguments, the environment, the auxiliary
// vector.
extern "C" [[noreturn]] void launcher_start(Word* stack) {
    const Word argc = stack[0];
    char** const argv = reinterpret_cast<char**>(stack + 1);
    char** const envp = argv + argc + 1;

    Path program;
    if (argc < 2) {
        if (!find_program(program, envp)) {
            cannot_find_program();
        }
        run_as_started(program.data(), argv, envp);
    }
    // The arguments go into the socket and are wiped before anything else:
    // until the wipe, the kernel shows them to every user.
    int ends[2] = {-1, -1}; // as the kernel writes them
    const Word paired = call(Call::socketpair, address_family_unix,
                             socket_stream | socket_nonblocking, 0, reinterpret_cast<Word>(ends));
    const bool no_descriptor =
        -paired == error_too_many_files || -paired == error_too_many_in_system;
    if (failed(paired) && !no_descriptor) {
        // No sockets here (a filter refuses the call): the lock program
        // hides its arguments itself, as early as a loaded program can.
        if (!find_program(program, envp)) {
            wipe_arguments(argc, argv);
            cannot_find_program();
        }
        run_as_started(program.data(), argv, envp);
    }
    const Word error = failed(paired) ? 0 : hand_over(ends[0], argc, argv);
    wipe_arguments(argc, argv);

    if (!find_program(program, envp)) {
        cannot_find_program();
    }
    if (no_descriptor) {
        // The lock program needs one for the arguments, and the dynamic
        // loader one more to open the libraries.
        say("kestra: cannot start ");
        say(program.data());
        say(": no descriptor left for it\n");
        end(exit_fault);
    }
    if (error == error_would_block) {
        say("kestra: the command line is too long\n");
        end(exit_refused);
    }
    if (error != 0) {
        say("kestra: cannot hand the arguments over: error ");
        say(Decimal(error).text());
        say("\n");
        end(exit_fault);
    }
    // The lock program reads to the end of what was written: this end
    // closed, there is no more. Its number is free again for the loader.
    call(Call::close, ends[0]);

    // The new command line is the name alone; the environment moves down
    // into the freed places of the arguments' pointers, which leaves room
    // for the one variable more.
    // Read while the environment still ends where the auxiliary vector
    // begins.
    const bool secure = auxiliary_value(envp, auxv_secure) != 0;
    ArgumentsVariable variable(ends[1]);
    argv[1] = nullptr;
    char** const environment = argv + 2;
    environment[0] = variable.text();
    copy_environment(envp, environment + 1);
    run(program.data(), argv, environment, secure);
}

// The compiler may call these for copies and fills of its own.
extern "C" void* memset(void* to, int value, Size length) {
    volatile unsigned char* byte = static_cast<unsigned char*>(to);
    for (Size i = 0; i < length; ++i) {
        byte[i] = static_cast<unsigned char>(value);
    }
    return to;
}

extern "C" void* memcpy(void* to, const void* from, Size length) {
    volatile unsigned char* target = static_cast<unsigned char*>(to);
    const unsigned char* source = static_cast<const unsigned char*>(from);
    for (Size i = 0; i < length; ++i) {
        target[i] = source[i];
    }
    return to;
}

#if defined(__x86_64__)
asm(R"(
    .text
    .global _start
    .type _start, @function
_start:
    xor %ebp, %ebp
    mov %rsp, %rdi
    and $-16, %rsp
    call launcher_start
    hlt
)");
#elif defined(__aarch64__)
asm(R"(
    .text
    .global _start
    .type _start, %function
_start:
    mov x29, #0
    mov x30, #0
    mov x0, sp
    bl launcher_start
)");
#endif

#include "stored_password.hpp"

#include "pc/host/file_descriptor.hpp"
#include "pc/kit/wipe.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestra {

using pc::host::FileDescriptor;

namespace {

// yescrypt's cost, from 1 to 11, each step about doubling the time. The
// lock hashes the newest keys once a key, so a key must still reach the
// screen within 20 ms on a slow or busy machine: 3 takes about 5 ms here.
// What it gives up against a guesser who has the file is little: the file
// is its owner's alone, and it holds the length of a password of at most
// 10 characters.
constexpr unsigned long yescrypt_cost = 3;

constexpr std::string_view file_name = "password";
constexpr std::string_view length_label = "length ";
// A stored file far longer than a hash and a length is none of ours.
constexpr std::size_t longest_file_bytes = 512;

std::string errno_text() {
    return std::strerror(errno);
}

// A NUL-terminated copy of a secret, wiped when it goes.
class SecretString {
public:
    explicit SecretString(std::span<const std::uint8_t> bytes) : m_size(bytes.size() + 1) {
        m_bytes = std::make_unique<char[]>(m_size);
        std::copy(bytes.begin(), bytes.end(), m_bytes.get());
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { pc::kit::wipe(m_bytes.get(), m_size); }
    const char* c_str() const { return m_bytes.get(); }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_bytes;
};

// The working memory of one hashing, wiped when it goes.
class CryptScratch {
public:
    CryptScratch() : m_data(std::make_unique<crypt_data>()) {}
    CryptScratch(const CryptScratch&) = delete;
    CryptScratch& operator=(const CryptScratch&) = delete;
    ~CryptScratch() { pc::kit::wipe(m_data.get(), sizeof(crypt_data)); }
    crypt_data& get() { return *m_data; }

private:
    std::unique_ptr<crypt_data> m_data;
};

// Only the owner may write a directory on the way to the file; a sticky
// one (/tmp) lets nobody else rename or remove what is the owner's.
bool others_can_write(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `path` and the directories above it that are missing, each for its
// owner alone.
bool make_directories(const std::string& path) {
    if (path.empty() || path == "/") {
        return true;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) || (errno = ENOTDIR, false);
    }
    if (errno != ENOENT || !make_directories(parent_of(path))) {
        return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Whether the hashing takes `hash` for its salt and gives one of its form:
// a hash it cannot work with would match no key.
bool hash_usable(const std::string& hash) {
    CryptScratch scratch;
    const char* hashed =
        ::crypt_rn("", hash.c_str(), &scratch.get(), static_cast<int>(sizeof(crypt_data)));
    if (hashed == nullptr || hashed[0] != '$' || std::strlen(hashed) != hash.size()) {
        return false;
    }
    const std::size_t salt_end = hash.rfind('$');
    return std::string_view(hashed, salt_end) == std::string_view(hash).substr(0, salt_end);
}

std::string config_home(const char* home) {
    return std::string(home) + "/.config";
}

} // namespace

PasswordPlace password_place() {
    PasswordPlace place;
    std::string base;
    const char* sudo_user = std::getenv("SUDO_USER");
    const passwd* invoking = (::getuid() == 0 && sudo_user != nullptr && *sudo_user != '\0')
                                 ? ::getpwnam(sudo_user)
                                 : nullptr;
    if (invoking != nullptr && invoking->pw_uid != 0) {
        // The environment under sudo may be root's or the user's: the
        // password database says whose home it is.
        place.owner = invoking->pw_uid;
        base = config_home(invoking->pw_dir);
    } else {
        place.owner = ::getuid();
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (xdg != nullptr && xdg[0] == '/') {
            base = xdg;
        } else if (home != nullptr && home[0] == '/') {
            base = config_home(home);
        } else if (const passwd* user = ::getpwuid(place.owner);
                   user != nullptr && user->pw_dir[0] == '/') {
            base = config_home(user->pw_dir);
        } else {
            place.error = "no home directory to keep the password in";
            return place;
        }
    }
    place.directory = base + "/kestra";
    place.file = place.directory + "/" + std::string(file_name);
    return place;
}

std::optional<PasswordPlace> password_place_of_user(const std::string& name) {
    const passwd* user = name.empty() ? nullptr : ::getpwnam(name.c_str());
    if (user == nullptr) {
        return std::nullopt;
    }
    PasswordPlace place;
    place.owner = user->pw_uid;
    if (user->pw_dir == nullptr || user->pw_dir[0] != '/') {
        place.error = name + " has no home directory to keep the password in";
        return place;
    }
    place.directory = config_home(user->pw_dir) + "/kestra";
    place.file = place.directory + "/" + std::string(file_name);
    return place;
}

namespace {

std::string set_it_again(const std::string& what) {
    return what + ": set the password again with kestra --set-password";
}

std::string remove_it(const std::string& what) {
    return what + ": remove it, then kestra --set-password";
}

// The checks that reading and storing share: the place named, the folder
// that holds the password's directory written by nobody else, and the
// directory, when there is one, the user's. Gives the directory open, with
// its status (closed when there is none yet) and, when the place is unfit,
// one line naming what to mend.
std::string check_place(const PasswordPlace& place, FileDescriptor& directory,
                        struct stat& status) {
    if (!place.error.empty()) {
        return place.error;
    }
    const std::string parent = parent_of(place.directory);
    if (::stat(parent.c_str(), &status) == 0 && others_can_write(status)) {
        return parent + " can be written by other users: chmod go-w it, then kestra --set-password";
    }
    const int opened = ::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        return errno == ENOENT ? std::string() : place.directory + ": " + errno_text();
    }
    directory = FileDescriptor(opened);
    if (::fstat(directory.get(), &status) != 0) {
        return place.directory + ": " + errno_text();
    }
    if (status.st_uid != place.owner) {
        return remove_it(place.directory + " is not owned by the user");
    }
    return {};
}

} // namespace

std::string storing_refusal(const PasswordPlace& place) {
    FileDescriptor directory;
    struct stat status {};
    if (std::string refusal = check_place(place, directory, status); !refusal.empty()) {
        return refusal;
    }
    if (directory &&
        ::fstatat(directory.get(), std::string(file_name).c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISDIR(status.st_mode)) {
        // A new file is renamed over the old one, which a directory refuses.
        return remove_it(place.file + " is not a file");
    }
    return {};
}

PasswordReading read_stored_password(const PasswordPlace& place) {
    PasswordReading reading;
    FileDescriptor directory;
    struct stat status {};
    reading.refusal = check_place(place, directory, status);
    if (!reading.refusal.empty()) {
        return reading;
    }
    const std::string missing =
        "no stored password in " + place.file + ": set one with kestra --set-password";
    if (!directory) {
        reading.refusal = missing;
        return reading;
    }
    if (others_can_write(status)) {
        // Storing makes it the user's alone again.
        reading.refusal = set_it_again(place.directory + " can be written by other users");
        return reading;
    }
    const FileDescriptor file(::openat(directory.get(), std::string(file_name).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) {
            reading.refusal = missing;
        } else if (errno == ELOOP) {
            reading.refusal = set_it_again(place.file + " is a symbolic link");
        } else {
            reading.refusal = place.file + ": " + errno_text();
        }
        return reading;
    }
    if (::fstat(file.get(), &status) != 0) {
        reading.refusal = place.file + ": " + errno_text();
        return reading;
    }
    if (!S_ISREG(status.st_mode)) {
        reading.refusal = remove_it(place.file + " is not a file");
        return reading;
    }
    if (status.st_uid != place.owner) {
        reading.refusal = set_it_again(place.file + " is not owned by the user");
        return reading;
    }
    if ((status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        reading.refusal = set_it_again(place.file + " can be read or written by other users");
        return reading;
    }
    std::array<char, longest_file_bytes + 1> bytes{};
    std::size_t filled = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reading.refusal = place.file + ": " + errno_text();
            return reading;
        }
        if (got == 0 || (filled += static_cast<std::size_t>(got)) == bytes.size()) {
            break;
        }
    }
    const std::string_view text(bytes.data(), filled);
    const std::size_t line_end = text.find('\n');
    StoredPassword password;
    bool well_formed = filled <= longest_file_bytes && line_end != std::string_view::npos;
    if (well_formed) {
        password.hash = std::string(text.substr(0, line_end));
        std::string_view rest = text.substr(line_end + 1);
        if (!rest.empty() && rest.back() == '\n') {
            rest.remove_suffix(1);
        }
        const bool labelled = rest.starts_with(length_label);
        rest.remove_prefix(labelled ? length_label.size() : 0);
        const auto [end, error] =
            std::from_chars(rest.data(), rest.data() + rest.size(), password.length);
        well_formed = labelled && error == std::errc() && end == rest.data() + rest.size() &&
                      password.length >= 1 && password.length <= lock::longest_password &&
                      password.hash.starts_with("$y$") && hash_usable(password.hash);
    }
    if (!well_formed) {
        reading.refusal = set_it_again(place.file + " holds no password kestra stored");
        return reading;
    }
    reading.password = std::move(password);
    return reading;
}

std::string hash_password(std::span<const std::uint8_t> password) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    // No random bytes given: libxcrypt takes them from the kernel.
    if (::crypt_gensalt_rn("$y$", yescrypt_cost, nullptr, 0, salt.data(),
                           static_cast<int>(salt.size())) == nullptr) {
        return {};
    }
    const SecretString secret(password);
    CryptScratch scratch;
    const char* hashed = ::crypt_rn(secret.c_str(), salt.data(), &scratch.get(),
                                    static_cast<int>(sizeof(crypt_data)));
    // A failed hashing gives a text starting with '*', which is no hash.
    if (hashed == nullptr || hashed[0] != '$') {
        return {};
    }
    return hashed;
}

bool hash_matches(const std::string& hash, std::span<const std::uint8_t> candidate,
                  HashWorkspace& workspace) {
    std::array<char, HashWorkspace::longest_hash> text{};
    const std::string_view hashed = workspace.hash(candidate, hash, text);
    bool same = !hashed.empty() && hashed.size() == hash.size();
    if (same) {
        // Every byte looked at, so the time says nothing of where they part.
        unsigned char differ = 0;
        for (std::size_t i = 0; i < hash.size(); ++i) {
            differ |= static_cast<unsigned char>(hashed[i] ^ hash[i]);
        }
        same = differ == 0;
    }
    pc::kit::wipe(text.data(), text.size());
    return same;
}

std::string store_password(const PasswordPlace& place, std::span<const std::uint8_t> password) {
    if (std::string refusal = storing_refusal(place); !refusal.empty()) {
        return refusal;
    }
    const std::string hash = hash_password(password);
    if (hash.empty()) {
        return std::string("cannot hash the password: ") + errno_text();
    }
    if (!make_directories(place.directory)) {
        return place.directory + ": " + errno_text();
    }
    const FileDescriptor directory(
        ::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!directory || ::fstat(directory.get(), &status) != 0) {
        return place.directory + ": " + errno_text();
    }
    if (status.st_uid != place.owner) {
        return remove_it(place.directory + " is not owned by the user");
    }
    if ((status.st_mode & 07777) != 0700 && ::fchmod(directory.get(), 0700) != 0) {
        return place.directory + ": " + errno_text();
    }
    // Written whole beside the file and renamed over it, so that a crash
    // leaves the old password or the new one, never half of one.
    std::string temporary = place.directory + "/.password.XXXXXX";
    const FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) {
        return place.directory + ": " + errno_text();
    }
    const std::string content =
        hash + "\n" + std::string(length_label) + std::to_string(password.size()) + "\n";
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return what + ": " + std::strerror(error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t wrote =
            ::write(file.get(), content.data() + written, content.size() - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return fail(temporary);
        }
        written += static_cast<std::size_t>(wrote);
    }
    if (::fchmod(file.get(), 0600) != 0 || ::fsync(file.get()) != 0) {
        return fail(temporary);
    }
    if (::rename(temporary.c_str(), place.file.c_str()) != 0) {
        return fail(place.file);
    }
    ::fsync(directory.get());
    return {};
}

} // namespace kestra

// The stored password: the file as it is written and the files that are
// refused, the hash, and the stand-in keys by which the lock program
// unlocks with a password it never holds.
#include "programs/kestra/password_watch.hpp"
#include "programs/kestra/stored_password.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/own_mount_namespace.hpp"
#include "tests/support/temporary_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <crypt.h>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestra {
namespace {

using kestra::testing::in_own_mount_namespace;
using kestra::testing::NamespaceRun;
using kestra::testing::TemporaryDirectory;
using pc::Keystroke;

// The span borrows the text and copies nothing, so the text must outlive every use of it. The
// callers here pass string literals or a view that lasts through the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A file that cannot be opened gives an empty string rather than an error, so a caller must check
// for text it expects, as the test for "$y$" below does.
std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// lstat looks at the path itself, so a symbolic link would show its own mode and not its target's.
// The mask 07777 keeps the sticky and set-id bits beside the permissions, so an unexpected one
// makes a comparison with 0600 or 0700 fail. If lstat fails, the test is marked failed and the
// zeroed status gives 0.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A place of the test's own, the user's.
class StoredPasswordTest : public ::testing::Test {
protected:
    // Only the paths are put together here. The kestra folder is not made, so the first
    // store_password in a test has to make it.
    PasswordPlace place() const {
        PasswordPlace place;
        place.directory = (m_home.path() / "kestra").string();
        place.file = place.directory + "/password";
        place.owner = ::getuid();
        return place;
    }

    // GoogleTest builds a new fixture object for each test, so no stored password carries over
    // from one test to the next.
    TemporaryDirectory m_home;
};

TEST_F(StoredPasswordTest, StoresAHashOwnedByTheUserAloneAndReadsItBack) {
    const PasswordPlace here = place();
    // The folder does not exist yet, so the modes checked next are the ones storing gave to what
    // it made itself.
    ASSERT_EQ(store_password(here, bytes_of("hunter2")), "");
    EXPECT_EQ(mode_of(here.directory), 0700u);
    EXPECT_EQ(mode_of(here.file), 0600u);
    // Written beside the file and renamed: nothing else is left there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(here.directory),
                            std::filesystem::directory_iterator()),
              1);

    const std::string stored = file_text(here.file);
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    // The shorter search also catches a password cut off or altered at its end, which the search
    // for the whole word would miss.
    EXPECT_EQ(stored.find("hunter"), std::string::npos);
    EXPECT_TRUE(stored.starts_with("$y$")) << stored;

    // An errno an earlier interrupted call left behind is no answer of the
    // read's own.
    errno = EINTR;
    const PasswordReading reading = read_stored_password(here);
    ASSERT_TRUE(reading.password.has_value()) << reading.refusal;
    EXPECT_EQ(reading.password->length, 7u);
    auto scratch = std::make_unique<HashWorkspace>();
    EXPECT_TRUE(hash_matches(reading.password->hash, bytes_of("hunter2"), *scratch));
    // Two near misses, one differing only in case and one a character short, show that the whole
    // password is compared, byte for byte.
    EXPECT_FALSE(hash_matches(reading.password->hash, bytes_of("Hunter2"), *scratch));
    EXPECT_FALSE(hash_matches(reading.password->hash, bytes_of("hunter"), *scratch));
}

TEST_F(StoredPasswordTest, TheSamePasswordHashesWithAFreshSaltEachTime) {
    const std::string first = hash_password(bytes_of("hunter2"));
    const std::string second = hash_password(bytes_of("hunter2"));
    ASSERT_FALSE(first.empty());
    // The salt is part of the hash text, so the same password hashed twice gives two different
    // strings. Comparing stored strings therefore cannot tell whether two passwords are equal;
    // hash_matches must be used.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find("hunter2"), std::string::npos);
}

TEST_F(StoredPasswordTest, SettingItAgainReplacesTheOldPassword) {
    const PasswordPlace here = place();
    ASSERT_EQ(store_password(here, bytes_of("old")), "");
    ASSERT_EQ(store_password(here, bytes_of("newer")), "");
    const PasswordReading reading = read_stored_password(here);
    ASSERT_TRUE(reading.password.has_value()) << reading.refusal;
    // The old password has 3 characters and the new one 5, so a length left over from the first
    // store would show here even if the hash had been replaced.
    EXPECT_EQ(reading.password->length, 5u);
    auto scratch = std::make_unique<HashWorkspace>();
    EXPECT_TRUE(hash_matches(reading.password->hash, bytes_of("newer"), *scratch));
}

// A store that cannot be written whole (the disk full, the user's file
// size limit) says why and leaves the old password, with no half-written
// file beside it.
TEST_F(StoredPasswordTest, AStoreThatCannotBeWrittenLeavesTheOldPasswordAndNoTrace) {
    const PasswordPlace here = place();
    ASSERT_EQ(store_password(here, bytes_of("old")), "");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // A soft limit of 0 makes a write that would grow a file fail, root's too. The hard limit
    // stays as it was, because an unprivileged process that lowered it could not raise it again,
    // and the soft limit could then not be restored.
    const rlimit no_bytes{0, limit.rlim_max};
    struct sigaction ignore {};
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored, the write returns EFBIG instead, which is the error the refusal must report.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &no_bytes), 0);
    // The limit holds for the whole process, so the result is only kept here and is checked once
    // the limit and the signal are back. A fatal assertion in between would return early and leave
    // later tests unable to write files.
    const std::string refusal = store_password(here, bytes_of("newer"));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &saved, nullptr);

    // The refusal names the temporary file that could not be written, not the password file. What
    // follows ".password." is not fixed, so only the start and the end of the line are compared.
    EXPECT_TRUE(refusal.starts_with(here.directory + "/.password.")) << refusal;
    EXPECT_TRUE(refusal.ends_with(": " + std::string(std::strerror(EFBIG)))) << refusal;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(here.directory)) {
        left.push_back(entry.path().filename().string());
    }
    // Comparing the whole listing, not just looking for the password file, makes a temporary file
    // left behind fail the test.
    EXPECT_EQ(left, std::vector<std::string>{"password"});
    const PasswordReading reading = read_stored_password(here);
    ASSERT_TRUE(reading.password.has_value()) << reading.refusal;
    auto scratch = std::make_unique<HashWorkspace>();
    EXPECT_TRUE(hash_matches(reading.password->hash, bytes_of("old"), *scratch));
}

// Every file another user could have read, written or put in place is
// refused, each with a line that names what is wrong.
TEST_F(StoredPasswordTest, RefusesAPasswordAnotherUserCouldReadOrChange) {
    // Each case starts from a password that was stored correctly and then spoils one thing, so the
    // refusal can be laid to that change. The refusal is matched by a part of its text, since the
    // full line may also hold paths that differ at each run.
    struct Case {
        const char* name;
        std::function<void(const PasswordPlace&)> spoil;
        const char* refusal_holds;
        bool needs_root = false;
    };
    const auto chmod_file = [](mode_t mode) {
        // The mode is captured by value because this function object runs later, in the loop, when
        // the outer lambda's parameter no longer exists.
        return [mode](const PasswordPlace& place) { ::chmod(place.file.c_str(), mode); };
    };
    const auto chmod_directory = [](mode_t mode) {
        return [mode](const PasswordPlace& place) { ::chmod(place.directory.c_str(), mode); };
    };
    const Case cases[] = {
        {"no file", [](const PasswordPlace& place) { ::unlink(place.file.c_str()); },
         "no stored password in"},
        {"no directory",
         [](const PasswordPlace& place) { std::filesystem::remove_all(place.directory); },
         "no stored password in"},
        {"group may read", chmod_file(0640), "can be read or written by other users"},
        {"others may read", chmod_file(0604), "can be read or written by other users"},
        {"group may write", chmod_file(0620), "can be read or written by other users"},
        {"others may write", chmod_file(0602), "can be read or written by other users"},
        {"group may write the directory", chmod_directory(0770), "can be written by other users"},
        {"others may write the directory", chmod_directory(0703), "can be written by other users"},
        {"a symbolic link",
         [](const PasswordPlace& place) {
             // The link leads to the very file kestra stored, with its right owner, mode and
             // contents. Nothing but the link itself is left to refuse, which a check that
             // followed links would miss.
             const std::string elsewhere = place.directory + "/elsewhere";
             ::rename(place.file.c_str(), elsewhere.c_str());
             ::symlink(elsewhere.c_str(), place.file.c_str());
         },
         "is a symbolic link"},
        {"a directory",
         [](const PasswordPlace& place) {
             ::unlink(place.file.c_str());
             ::mkdir(place.file.c_str(), 0700);
         },
         "is not a file"},
        {"not a hash kestra wrote",
         [](const PasswordPlace& place) { std::ofstream(place.file) << "hunter2\n"; },
         "holds no password kestra stored"},
        {"a length out of range",
         [](const PasswordPlace& place) {
             // Opening an existing file this way empties it but keeps its owner and its mode 0600,
             // so the refusal must come from the text and not from the permission checks.
             std::ofstream(place.file) << "$y$j7T$abc$def\nlength 11\n";
         },
         "holds no password kestra stored"},
        {"another user's file",
         [](const PasswordPlace& place) { ::chown(place.file.c_str(), 65534, 65534); },
         "is not owned by the user", true},
        {"another user's directory",
         [](const PasswordPlace& place) { ::chown(place.directory.c_str(), 65534, 65534); },
         "is not owned by the user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            continue; // only root can give a file away
        }
        // Each case has a home of its own, because the changes are not undone: a folder given to
        // another user or a file turned into a directory would spoil the next case as well.
        TemporaryDirectory home;
        PasswordPlace here;
        here.directory = (home.path() / "kestra").string();
        here.file = here.directory + "/password";
        here.owner = ::getuid();
        ASSERT_EQ(store_password(here, bytes_of("hunter2")), "");
        c.spoil(here);
        const PasswordReading reading = read_stored_password(here);
        EXPECT_FALSE(reading.password.has_value());
        EXPECT_NE(reading.refusal.find(c.refusal_holds), std::string::npos) << reading.refusal;
        // The refusal must stay on one line, even when it is about a file whose contents hold line
        // breaks.
        EXPECT_EQ(reading.refusal.find('\n'), std::string::npos) << reading.refusal;
    }
}

// The file as kestra writes it, a hash that crypt(3) takes and "length
// N", and no more: kestra never writes more than 512 bytes, so a longer
// file is none of its own, however its start is formed.
TEST_F(StoredPasswordTest, ReadsOnlyAFileOfTheFormKestraWrites) {
    // The limit is written out again here and not taken from the program's headers, so a change to
    // the size kestra accepts has to be made in this test too.
    constexpr std::size_t longest_file = 512;
    const std::string hash = hash_password(bytes_of("hunter2"));
    ASSERT_FALSE(hash.empty());
    // The length says 8 although "hunter2" has 7 characters. The loop first stores the real
    // password, so a reading of 8 can only come from the text written over it.
    const std::string written = hash + "\nlength 8\n";
    // A hash line that makes the whole file `size` bytes long: the form,
    // though no hash crypt(3) takes is that long.
    const std::string length_line = "length 8\n";
    const auto file_of_size = [&](std::size_t size) {
        // The hash line is filled up to the wanted size. For 512 that is 512 - 3 for "$y$" - 1 for
        // the line break - 9 for "length 8\n", which leaves 499 times 'j'. A size below 13 would
        // wrap around, as the subtraction is unsigned.
        return "$y$" + std::string(size - 3 - 1 - length_line.size(), 'j') + "\n" + length_line;
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> length; // read, or refused
    };
    // The first three texts are read and all the others refused. Only one line break at the very
    // end is optional: a second one, or any character after the number, makes the file malformed.
    const Case cases[] = {
        {"as kestra writes it", written, 8},
        {"without the last newline", hash + "\nlength 8", 8},
        {"the longest password", hash + "\nlength 10\n", 10},
        {"a hash crypt(3) does not take", "$y$j9T$salt$hash\nlength 8\n", std::nullopt},
        {"512 bytes of that form", file_of_size(longest_file), std::nullopt},
        {"past 512 bytes, the start as kestra writes it", written + std::string(longest_file, '\n'),
         std::nullopt},
        {"far longer, the start as kestra writes it", written + std::string(4096, 'x'),
         std::nullopt},
        {"empty", "", std::nullopt},
        {"the hash alone", hash + "\n", std::nullopt},
        {"no length label", hash + "\n8\n", std::nullopt},
        {"a length of 0", hash + "\nlength 0\n", std::nullopt},
        {"a length past the longest", hash + "\nlength 11\n", std::nullopt},
        {"more after the length", hash + "\nlength 8x\n", std::nullopt},
        {"two lines after the hash", hash + "\nlength 8\n\n", std::nullopt},
        {"another kind of hash", "$6$salt$hash\nlength 8\n", std::nullopt},
    };
    // This guards the arithmetic of file_of_size: were it off by one, the case named for 512 bytes
    // would no longer sit on the limit.
    ASSERT_EQ(file_of_size(longest_file).size(), longest_file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory home;
        PasswordPlace here;
        here.directory = (home.path() / "kestra").string();
        here.file = here.directory + "/password";
        here.owner = ::getuid();
        // Storing a real password first makes the folder and the file with the modes reading
        // demands. Only the text is then replaced, so a refusal is about the form of the file.
        ASSERT_EQ(store_password(here, bytes_of("hunter2")), "");
        {
            // The inner block closes the stream before the file is read. Without it the text could
            // still sit in the stream's buffer, and the reading would meet an empty file.
            std::ofstream file(here.file, std::ios::binary | std::ios::trunc);
            file << c.text;
        }
        const PasswordReading reading = read_stored_password(here);
        if (c.length) {
            ASSERT_TRUE(reading.password.has_value()) << reading.refusal;
            EXPECT_EQ(reading.password->length, *c.length);
            // The hash given back is the first line without its line break. It also differs from
            // the hash stored just before, whose salt is another, so a stale reading would fail
            // here.
            EXPECT_EQ(reading.password->hash, c.text.substr(0, c.text.find('\n')));
        } else {
            EXPECT_FALSE(reading.password.has_value());
            EXPECT_NE(reading.refusal.find("holds no password kestra stored"), std::string::npos)
                << reading.refusal;
        }
    }
}

// A folder on the way that cannot be made stops --set-password with the
// reason the kernel gave for it, not with what a later step then meets.
TEST_F(StoredPasswordTest, APlaceThatCannotBeMadeIsRefusedWithTheReason) {
    const std::string read_only = (m_home.path() / "read-only").string();
    ASSERT_EQ(::mkdir(read_only.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string directory; // the password's folder, under the read-only file system
    } const cases[] = {
        {"the folder itself", read_only + "/kestra"},
        {"a parent of it", read_only + "/config/kestra"},
        {"a parent two down", read_only + "/home/config/kestra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mount is made inside the child's own mount namespace so that the rest of the system
        // does not see it. The function's string comes back as run.output, and where such a
        // namespace is not granted the whole test is skipped.
        const NamespaceRun run = in_own_mount_namespace([&] {
            // A read-only mount refuses a new folder even to root, whom permission bits would not
            // stop. If the mount itself fails, its message becomes the output and fails the
            // comparison below, so the case cannot pass by accident.
            if (::mount("none", read_only.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
                return std::string("cannot mount: ") + std::strerror(errno);
            }
            PasswordPlace here;
            here.directory = c.directory;
            here.file = here.directory + "/password";
            here.owner = ::getuid();
            return store_password(here, bytes_of("hunter2"));
        });
        if (!run.granted) {
            GTEST_SKIP() << run.why_not;
        }
        ASSERT_TRUE(run.output.has_value()) << run.why_not;
        // The line names the password's folder even when a parent could not be made, but the
        // reason must be the parent's EROFS. Had storing gone on after that failure, making
        // read-only/config/kestra without its parent would have given ENOENT instead.
        EXPECT_EQ(*run.output, c.directory + ": " + std::strerror(EROFS));
    }
}

TEST_F(StoredPasswordTest, RefusesAPlaceUnderADirectoryOthersMayWrite) {
    const PasswordPlace here = place();
    ASSERT_EQ(store_password(here, bytes_of("hunter2")), "");
    // The kestra folder and its file keep their strict modes. Whoever may write the folder above
    // could still rename kestra away and put another in its place, so that folder counts too.
    ASSERT_EQ(::chmod(m_home.path().c_str(), 0777), 0);
    const PasswordReading reading = read_stored_password(here);
    EXPECT_FALSE(reading.password.has_value());
    EXPECT_NE(reading.refusal.find("can be written by other users"), std::string::npos)
        << reading.refusal;
    // Sticky, as /tmp is: nobody else may rename or remove what is the
    // owner's.
    ASSERT_EQ(::chmod(m_home.path().c_str(), 01777), 0);
    // Only the sticky bit has changed since the refusal above, so this bit alone makes the shared
    // folder acceptable.
    EXPECT_TRUE(read_stored_password(here).password.has_value());
}

// Storing and reading go through the same checks of the place: where
// reading would refuse the place, storing refuses it first, with the same
// line; what storing may mend (the directory's mode, the file), it mends,
// and the password it stores there is read back.
TEST(StoringAndReading, RefuseTheSamePlacesAndStoringMendsTheRest) {
    // The two expected refusals sort the cases: both empty means the place is fine, both filled
    // means storing will not touch it, and only the reading one filled means that storing must put
    // the place right.
    struct Case {
        const char* name;
        std::function<void(const PasswordPlace&, const std::string& parent)> spoil;
        // What storing refuses with, or empty when it stores.
        const char* storing_refusal_holds;
        // What reading refuses with before storing, or empty when it reads.
        const char* reading_refusal_holds;
        bool needs_root = false;
    };
    const auto chmod_parent = [](mode_t mode) {
        return [mode](const PasswordPlace&, const std::string& parent) {
            ::chmod(parent.c_str(), mode);
        };
    };
    const Case cases[] = {
        {"nothing there yet", [](const PasswordPlace&, const std::string&) {}, "",
         "no stored password in"},
        {"a folder above that the group may write (umask 002)", chmod_parent(0775),
         "can be written by other users: chmod go-w it, then kestra --set-password",
         "can be written by other users: chmod go-w it, then kestra --set-password"},
        {"a folder above that anyone may write", chmod_parent(0777),
         "can be written by other users", "can be written by other users"},
        {"a sticky folder above, as /tmp", chmod_parent(01777), "", ""},
        {"a directory the group may write",
         [](const PasswordPlace& place, const std::string&) {
             ::chmod(place.directory.c_str(), 0770);
         },
         "", "can be written by other users"},
        {"a file others may read",
         [](const PasswordPlace& place, const std::string&) { ::chmod(place.file.c_str(), 0644); },
         "", "can be read or written by other users"},
        {"a symbolic link for the file",
         [](const PasswordPlace& place, const std::string&) {
             // Reading refuses a link, yet it must succeed after storing. Storing therefore has to
             // put a real file in the link's place and cannot just write through the link.
             const std::string elsewhere = place.directory + "/elsewhere";
             ::rename(place.file.c_str(), elsewhere.c_str());
             ::symlink(elsewhere.c_str(), place.file.c_str());
         },
         "", "is a symbolic link"},
        {"a malformed file",
         [](const PasswordPlace& place, const std::string&) {
             std::ofstream(place.file) << "$y$j7T$not-a-salt$not-a-hash\nlength 7\n";
         },
         "", "holds no password kestra stored"},
        {"a directory where the file belongs",
         [](const PasswordPlace& place, const std::string&) {
             ::unlink(place.file.c_str());
             ::mkdir(place.file.c_str(), 0700);
         },
         "is not a file: remove it", "is not a file: remove it"},
        {"a file where the directory belongs",
         [](const PasswordPlace& place, const std::string&) {
             std::filesystem::remove_all(place.directory);
             // The temporary stream is closed at the end of this statement, which leaves a regular
             // file at the folder's path. The text expected is the system's own for ENOTDIR.
             std::ofstream(place.directory) << "x";
         },
         "Not a directory", "Not a directory"},
        {"another user's directory",
         [](const PasswordPlace& place, const std::string&) {
             ::chown(place.directory.c_str(), 65534, 65534);
         },
         "is not owned by the user: remove it", "is not owned by the user: remove it", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            continue; // only root can give a file away
        }
        TemporaryDirectory home;
        // An extra folder between the temporary home and kestra gives chmod_parent something to
        // change without touching the temporary directory itself.
        const std::string parent = (home.path() / "config").string();
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        PasswordPlace here;
        here.directory = parent + "/kestra";
        here.file = here.directory + "/password";
        here.owner = ::getuid();
        ASSERT_EQ(store_password(here, bytes_of("hunter2")), "");
        // The case is picked out by its name, so renaming it in the table without changing this
        // line would leave the password in place, and reading would no longer find nothing.
        if (std::string_view(c.name) == "nothing there yet") {
            std::filesystem::remove_all(here.directory);
        }
        c.spoil(here, parent);

        // Both answers are taken before store_password runs, since storing may mend the place.
        // Asking storing_refusal must itself mend nothing, or the reading right after it would no
        // longer be refused where the table says so.
        const std::string storing = storing_refusal(here);
        const PasswordReading before = read_stored_password(here);
        // An empty expected refusal means that reading must succeed. The search on the next line
        // then finds the empty text in any string, so for such a case this comparison is the one
        // that counts.
        EXPECT_EQ(before.password.has_value(), *c.reading_refusal_holds == '\0') << before.refusal;
        EXPECT_NE(before.refusal.find(c.reading_refusal_holds), std::string::npos)
            << before.refusal;
        if (*c.storing_refusal_holds != '\0') {
            EXPECT_NE(storing.find(c.storing_refusal_holds), std::string::npos) << storing;
            // One set of checks: reading says the same, and so does storing
            // itself.
            EXPECT_EQ(before.refusal, storing);
            // store_password must stop with the very line storing_refusal gave, so that a caller
            // may ask first and report the same reason.
            EXPECT_EQ(store_password(here, bytes_of("newer")), storing);
            EXPECT_EQ(storing.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(storing, "");
        ASSERT_EQ(store_password(here, bytes_of("newer")), "");
        const PasswordReading after = read_stored_password(here);
        ASSERT_TRUE(after.password.has_value()) << after.refusal;
        auto scratch = std::make_unique<HashWorkspace>();
        // Matching "newer" shows that the second store took effect, since a reading of the
        // untouched first file would give "hunter2".
        EXPECT_TRUE(hash_matches(after.password->hash, bytes_of("newer"), *scratch));
    }
}

TEST(PasswordPlace, IsUnderXdgConfigHomeOrTheHomesConfigDirectory) {
    // The values are copied at once, because getenv points into the environment and the setenv and
    // unsetenv calls below may change or free that text.
    const std::string saved_xdg =
        std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    // The saved string is empty both for a variable that was unset and for one set to nothing.
    // This flag tells them apart when the environment is restored.
    const bool had_xdg = std::getenv("XDG_CONFIG_HOME") != nullptr;
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_sudo_user = std::getenv("SUDO_USER");
    // The text is copied before SUDO_USER is removed. Afterwards the pointer serves only to tell
    // whether the variable was set at all.
    const std::string sudo_user = saved_sudo_user ? saved_sudo_user : "";
    ::unsetenv("SUDO_USER");
    ::setenv("HOME", "/home/owner", 1);
    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    // An absolute XDG_CONFIG_HOME wins over HOME and takes the place of the whole .config path, so
    // no .config appears in the result.
    EXPECT_EQ(password_place().file, "/elsewhere/config/kestra/password");
    // A relative XDG_CONFIG_HOME is no place, as the XDG rules say.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(password_place().file, "/home/owner/.config/kestra/password");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(password_place().file, "/home/owner/.config/kestra/password");
    EXPECT_EQ(password_place().owner, ::getuid());
    // With no home in the environment, or none that is a path from the
    // root, the password database's.
    if (const passwd* own = ::getpwuid(::getuid()); own != nullptr && own->pw_dir[0] == '/') {
        // getpwuid returns storage that a later lookup may overwrite, and password_place looks in
        // the same database, so the path is built before it is called.
        const std::string from_database = std::string(own->pw_dir) + "/.config/kestra/password";
        ::setenv("HOME", "relative", 1);
        EXPECT_EQ(password_place().file, from_database);
        ::unsetenv("HOME");
        EXPECT_EQ(password_place().file, from_database);
        EXPECT_EQ(password_place().error, "");
        ::setenv("HOME", "/home/owner", 1);
    }
    // Under sudo: the invoking user's, from the password database, whatever
    // the environment says.
    const passwd* invoking = ::getpwnam("nobody");
    // This part needs root as the real user and a nobody whose uid is not 0. Otherwise the owner
    // expected below could not be told from the one running the test.
    if (::getuid() == 0 && invoking != nullptr && invoking->pw_uid != 0) {
        // Home and uid are copied out first, as a further lookup in the password database may
        // overwrite the record.
        const std::string invoking_home = invoking->pw_dir;
        const uid_t invoking_uid = invoking->pw_uid;
        ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
        ::setenv("SUDO_USER", "nobody", 1);
        // XDG_CONFIG_HOME and HOME both hold usable absolute paths at this point, so a place built
        // from either would show. Only the invoking user's home in the database gives the expected
        // path.
        EXPECT_EQ(password_place().file, invoking_home + "/.config/kestra/password");
        EXPECT_EQ(password_place().owner, invoking_uid);
        ::unsetenv("SUDO_USER");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    if (saved_sudo_user != nullptr) {
        ::setenv("SUDO_USER", sudo_user.c_str(), 1);
    }
    if (had_xdg) {
        ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    }
}

// The place is the user's who runs kestra: in a child that runs as nobody,
// nobody's.
TEST(PasswordPlace, IsOwnedByTheUserWhoRunsIt) {
    if (::getuid() != 0) {
        EXPECT_EQ(password_place().owner, ::getuid());
        return;
    }
    // Giving up root cannot be undone in the test's own process, so a child does it. It answers
    // through its exit status, where 77 means that it could not become nobody, and through what it
    // writes to descriptor 1.
    const testing::ChildEnd end = testing::run_child([] {
        ::unsetenv("SUDO_USER");
        if (!testing::become_nobody()) {
            ::_exit(77);
        }
        const std::string owner = std::to_string(password_place().owner);
        [[maybe_unused]] const ssize_t wrote = ::write(1, owner.data(), owner.size());
        ::_exit(0);
    });
    if (end.exited_with(77)) {
        GTEST_SKIP() << "cannot run as nobody here";
    }
    EXPECT_TRUE(end.exited_with(0)) << end.status;
    EXPECT_EQ(end.said, "65534");
}

// --user's place: the named user's home in the password database, never
// the environment's; a name the database lacks is no place.
TEST(PasswordPlace, OfANamedUserIsInTheirHomeFromThePasswordDatabase) {
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    // The home is copied before password_place_of_user makes its own lookup, which may overwrite
    // the record root points to.
    const std::string root_home = root->pw_dir;
    const std::optional<PasswordPlace> place = password_place_of_user("root");
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->owner, 0u);
    EXPECT_EQ(place->error, "");
    EXPECT_EQ(place->directory, root_home + "/.config/kestra");
    EXPECT_EQ(place->file, root_home + "/.config/kestra/password");
    EXPECT_FALSE(password_place_of_user("").has_value());
    EXPECT_FALSE(password_place_of_user("no-such-user-kestra").has_value());
}

// -- The watch

// What the program sees of each key typed, as text: "." a stand-in, "U"
// the unlock, "0" the zero byte of a key with no character.
std::string seen(PasswordWatch& watch, const std::vector<Keystroke>& keys) {
    // The watch follows the password from key to key, so the keys must be given in the order
    // typed, and a second call on the same watch goes on from where the first ended.
    std::string text;
    for (const Keystroke key : keys) {
        const Keystroke stand_in = watch.stand_in(key);
        // A key with no character reaches the program as two bytes, a zero and then the scan code.
        // For the left arrow the expected text is "0.", which shows that the scan code is hidden
        // as well.
        for (const std::uint8_t byte : stand_in.character == 0
                                           ? std::vector<std::uint8_t>{0, stand_in.scan}
                                           : std::vector<std::uint8_t>{stand_in.character}) {
            // Any other byte, such as a typed character let through unchanged, becomes '?'. No
            // expected text holds one, so a leak of the password fails the comparison.
            text += byte == PasswordWatch::typed_stand_in    ? '.'
                    : byte == PasswordWatch::unlock_stand_in ? 'U'
                    : byte == 0                              ? '0'
                                                             : '?';
        }
    }
    return text;
}

std::vector<Keystroke> typed(std::string_view text) {
    std::vector<Keystroke> keys;
    for (const char character : text) {
        // The cast keeps characters above 0x7f, such as \xdb, as their byte value where char is
        // signed. The scan code 0 is enough here, as the tests look at it only for keys with no
        // character.
        keys.push_back({static_cast<std::uint8_t>(character), 0});
    }
    return keys;
}

StoredPassword stored(std::string_view password) {
    // The length is counted in bytes and the hash gets a new salt at each call, so two watches on
    // the same password hold different hashes.
    return StoredPassword{hash_password(bytes_of(password)), password.size()};
}

TEST(PasswordWatch, GivesTheProgramAStandInOfThePasswordsLength) {
    const PasswordWatch watch(stored("abc"));
    const std::vector<std::uint8_t> expected = {PasswordWatch::typed_stand_in,
                                                PasswordWatch::typed_stand_in,
                                                PasswordWatch::unlock_stand_in};
    EXPECT_EQ(watch.stand_in_password(), expected);
}

TEST(PasswordWatch, TheKeyThatEndsThePasswordIsTheUnlockAndEveryOtherAStandIn) {
    struct Case {
        const char* name;
        std::string password;
        std::vector<Keystroke> keys;
        std::string seen;
    };
    const Keystroke left_arrow{0, 75};
    std::vector<Keystroke> with_arrow = typed("ab");
    with_arrow.push_back(left_arrow);
    with_arrow.push_back({'c', 0});
    std::vector<Keystroke> arrow_then_password = {left_arrow};
    for (const Keystroke key : typed("abc")) {
        arrow_then_password.push_back(key);
    }
    const Case cases[] = {
        {"the password alone", "abc", typed("abc"), "..U"},
        {"after other keys", "abc", typed("xxabc"), "....U"},
        {"twice", "abc", typed("abcabc"), "..U..U"},
        {"in the wrong case", "abc", typed("ABC"), "..."},
        {"one character short", "abc", typed("ab"), ".."},
        {"a key with no character within", "abc", with_arrow, "..0.."},
        {"a key with no character before", "abc", arrow_then_password, "0...U"},
        {"one character", "x", typed("axbx"), ".U.U"},
        {"ten characters", "0123456789", typed("90123456789"), "..........U"},
        {"with blanks", "a b ", typed("a b "), "...U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new watch, or the last keys of one case could complete the password of
        // the next.
        PasswordWatch watch(stored(c.password));
        EXPECT_EQ(seen(watch, c.keys), c.seen);
    }
}

TEST(PasswordWatch, ThatNeverOpensStandsInForTheLongestPasswordAndNoKeyUnlocks) {
    const auto watch = PasswordWatch::never_opening(lock::longest_password);
    const std::vector<std::uint8_t> stand_in = watch->stand_in_password();
    ASSERT_EQ(stand_in.size(), lock::longest_password);
    EXPECT_EQ(stand_in.back(), PasswordWatch::unlock_stand_in);
    // The stand-ins themselves, the empty password's Enter, and keys beyond
    // the password's length: none is the unlock.
    std::vector<Keystroke> keys = typed("\r\x80\xb0\xdb"
                                        "0123456789abcdefghijklmnopqrstuvwxyz");
    // The text above is split after \xdb because a hexadecimal escape takes in every hex digit
    // that follows, and the digits 0 to 9 would have become part of it.
    keys.push_back({0, 75});
    // A typed key whose own character equals the unlock byte must be replaced like any other, or
    // it would reach the program as the unlock.
    keys.push_back({PasswordWatch::unlock_stand_in, 0});
    EXPECT_EQ(seen(*watch, keys).find('U'), std::string::npos);
}

} // namespace
} // namespace kestra

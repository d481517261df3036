// The stored password's hashing with its memory kept: crypt(3)'s own text
// to the byte, and no fresh pages at each hashing.
#include "programs/kestra/hash_workspace.hpp"
#include "programs/kestra/stored_password.hpp"

#include <gtest/gtest.h>

#include <crypt.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace kestra {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string system_crypt(const std::string& phrase, const std::string& setting) {
    auto data = std::make_unique<crypt_data>();
    const char* hashed =
        ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof *data));
    return hashed == nullptr ? std::string() : std::string(hashed);
}

std::string fresh_salt(unsigned long cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* made = ::crypt_gensalt_rn("$y$", cost, nullptr, 0, salt, sizeof salt);
    return made == nullptr ? std::string() : std::string(made);
}

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST(HashWorkspace, GivesTheSystemCryptsTextForEachPasswordAndCost) {
    HashWorkspace workspace;
    const char* passwords[] = {"a", "hunter2", "abcdefghij", "~ !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"};
    // 3 is the stored password's cost; 1 needs less memory than the area
    // holds, 5 more, so that the area is mapped again.
    for (const unsigned long cost : {3ul, 1ul, 5ul, 3ul}) {
        const std::string salt = fresh_salt(cost);
        ASSERT_FALSE(salt.empty()) << cost;
        for (const char* password : passwords) {
            const std::string expected = system_crypt(password, salt);
            ASSERT_TRUE(expected.starts_with("$y$")) << expected;
            char text[HashWorkspace::longest_hash];
            EXPECT_EQ(workspace.hash(bytes_of(password), salt, text), expected)
                << password << ", cost " << cost;
            // The stored form (salt and hash) is a setting too.
            EXPECT_TRUE(hash_matches(expected, bytes_of(password), workspace)) << password;
            EXPECT_FALSE(hash_matches(expected, bytes_of(std::string(password) + "x"), workspace));
        }
    }
}

TEST(HashWorkspace, RefusesWhatIsNoYescryptSetting) {
    HashWorkspace workspace;
    char text[HashWorkspace::longest_hash];
    const std::string sha512 = "$6$saltsalt$";
    const std::string broken = fresh_salt(3).substr(0, 5);
    for (const std::string& setting : {std::string(), sha512, broken, std::string("$y$")}) {
        EXPECT_EQ(workspace.hash(bytes_of("hunter2"), setting, text), "") << setting;
        EXPECT_FALSE(hash_matches(setting, bytes_of("hunter2"), workspace)) << setting;
    }
}

TEST(HashWorkspace, KeepsItsMemoryLockedBetweenHashings) {
    const std::string salt = fresh_salt(3);
    HashWorkspace workspace;
    workspace.make_ready(salt);
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    if (::geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (64ul << 20)) {
        EXPECT_TRUE(workspace.locked());
    }
    // libxcrypt's crypt(3) faults in its 4 MiB (a thousand pages) again at
    // every call; the kept area faults in none.
    char text[HashWorkspace::longest_hash];
    const long before = minor_faults();
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(workspace.hash(bytes_of("abcdefghij"), salt, text).empty());
    }
    EXPECT_LT(minor_faults() - before, 64);
}

} // namespace
} // namespace kestra

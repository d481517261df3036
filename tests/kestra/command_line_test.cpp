// kestra's command line as its parser reads it: which options a line sets,
// where the password's words start, and which word it refuses. One run of
// kestra end to end (tests/end_to_end/kestra_test.cpp) shows the parser is the
// one the program uses.
#include "programs/kestra/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kestra::CommandLine;

// A command line's words as main gets them, which the parser may wipe.
class Words {
public:
    explicit Words(const std::vector<std::string>& words) : m_words(words) {
        for (std::string& word : m_words) {
            m_pointers.push_back(word.data());
        }
    }
    std::span<char* const> span() const { return m_pointers; }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_pointers;
};

// What a line set, as one readable text: the flags by name, then the
// user and the password's words.
std::string summary(const CommandLine& line) {
    std::string text;
    const auto flag = [&text](bool set, const char* name) {
        if (set) {
            text += std::string(text.empty() ? "" : " ") + name;
        }
    };
    flag(line.help, "help");
    flag(line.version, "version");
    flag(line.set_password, "set-password");
    flag(line.stored, "stored");
    flag(line.check, "check");
    flag(line.all_consoles, "all-consoles");
    flag(line.detach, "detach");
    flag(line.release_consoles, "release-consoles");
    if (line.user) {
        text += (text.empty() ? "user=" : " user=") + *line.user;
    }
    text += " |";
    for (char* const word : line.password) {
        text += std::string(" ") + word;
    }
    return text;
}

struct Case {
    std::vector<std::string> words;
    // What the line sets, as summary() writes it; empty for a refusal.
    std::string sets;
    // The word refused.
    std::string unknown = {};
};

TEST(KestraCommandLineParser, ReadsOptionsThenThePasswordsWords) {
    const Case cases[] = {
        {{}, " |"},
        {{"secret"}, " | secret"},
        {{"two", "words"}, " | two words"},
        // From "--", or from the first word that is no option, every word
        // is the password.
        {{"--", "--help"}, " | --help"},
        {{"x", "-h"}, " | x -h"},
        {{"--", "--stored"}, " | --stored"},
        {{"--", "--", "-V"}, " | -- -V"},
        {{"--stored", "--", "-x"}, "stored | -x"},
        {{"-h"}, "help |"},
        {{"--help"}, "help |"},
        {{"-V"}, "version |"},
        {{"--version"}, "version |"},
        {{"--set-password"}, "set-password |"},
        {{"--stored", "--check"}, "stored check |"},
        {{"--all-consoles", "--detach", "pw"}, "all-consoles detach | pw"},
        {{"--release-consoles"}, "release-consoles |"},
        // --user takes its value after "=" or as the next word.
        {{"--user=alice", "--stored"}, "stored user=alice |"},
        {{"--user", "alice", "--stored"}, "stored user=alice |"},
        {{"--user", "bob"}, "user=bob |"},
        {{"--stored", "--user"}, "stored user= |"},
        {{"--user", "--", "pw"}, "user=-- | pw"},
        // An option it does not know, or a value given to a flag.
        {{"--bogus", "secret"}, "", "--bogus"},
        {{"-x"}, "", "-x"},
        {{"--help=yes"}, "", "--help=yes"},
        {{"--stored", "--chek"}, "", "--chek"},
    };
    for (const Case& test : cases) {
        const Words words(test.words);
        CommandLine line;
        std::string unknown;
        const bool parsed = kestra::parse(words.span(), line, unknown);
        std::string name;
        for (const std::string& word : test.words) {
            name += "[" + word + "]";
        }
        if (test.sets.empty()) {
            EXPECT_FALSE(parsed) << name;
            EXPECT_EQ(unknown, test.unknown) << name;
        } else {
            ASSERT_TRUE(parsed) << name << " refused " << unknown;
            EXPECT_EQ(summary(line), test.sets) << name;
        }
    }
}

TEST(KestraCommandLineParser, FindsEachOptionByBothItsNames) {
    for (const kestra::Option& option : kestra::option_table) {
        EXPECT_EQ(kestra::option_named(option.long_name), &option) << option.long_name;
        if (!option.short_name.empty()) {
            EXPECT_EQ(kestra::option_named(option.short_name), &option) << option.short_name;
        }
    }
    EXPECT_EQ(kestra::option_named("--"), nullptr);
    EXPECT_EQ(kestra::option_named(""), nullptr);
    EXPECT_EQ(kestra::option_named("--hel"), nullptr);
}

} // namespace

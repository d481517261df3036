// Memory the front door gives back while it takes the command tail holds
// none of the password: this test's own operator delete looks at every
// block freed meanwhile, before it goes back to the C library.
#include "programs/kestra/front_door.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Looked for in every block freed while it is set.
std::string_view watched_secret;
bool secret_freed = false;

void look_at(void* block) {
    if (block == nullptr || watched_secret.empty()) {
        return;
    }
    const std::string_view bytes(static_cast<const char*>(block), ::malloc_usable_size(block));
    if (bytes.find(watched_secret) != std::string_view::npos) {
        secret_freed = true;
    }
}

} // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    look_at(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    look_at(block);
    std::free(block);
}

namespace kestra {
namespace {

TEST(CommandTail, GivesBackNoMemoryThatHoldsThePassword) {
    const std::vector<std::string> words = {"correct", "horse", "battery", "staple"};
    std::string bytes;
    std::vector<char*> argv;
    for (const std::string& word : words) {
        bytes += word;
        bytes += '\0';
    }
    for (std::size_t offset = 0; offset < bytes.size(); offset += std::strlen(&bytes[offset]) + 1) {
        argv.push_back(&bytes[offset]);
    }
    secret_freed = false;
    watched_secret = "correct";
    const CommandTail tail = take_command_tail(argv);
    watched_secret = {};
    EXPECT_EQ(std::string(tail.bytes.begin(), tail.bytes.end()), "correct horse battery staple");
    EXPECT_FALSE(secret_freed);
}

} // namespace
} // namespace kestra

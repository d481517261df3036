// The working memory of yescrypt, kept for the life of a lock that hashes
// the newest keys at every key: mapped once, at the first hashing, locked
// against paging out, and wiped after each hashing. libxcrypt's crypt(3)
// maps and unmaps the same 4 MiB at every call, and its pages fault in
// again each time (docs/decisions.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestra {

class HashWorkspace {
public:
    HashWorkspace();
    HashWorkspace(const HashWorkspace&) = delete;
    HashWorkspace& operator=(const HashWorkspace&) = delete;
    ~HashWorkspace();

    // The crypt(3) text of `candidate` hashed with the salt and cost of
    // `setting` (a stored hash or a salt), written into `out`; empty when
    // the setting is none or the memory cannot be had. It is libxcrypt's
    // own yescrypt, so the text is crypt(3)'s to the byte.
    std::string_view hash(std::span<const std::uint8_t> candidate, const std::string& setting,
                          std::span<char> out);

    // Maps and locks the memory for hashes of `setting` ahead of the first
    // candidate, by hashing nothing once.
    void make_ready(const std::string& setting);

    // Whether the memory is locked against paging out (a limit may refuse).
    bool locked() const { return m_locked; }

    // The longest text hash() writes, with its NUL.
    static constexpr std::size_t longest_hash = 128;

private:
    struct Region;
    std::unique_ptr<Region> m_region;
    const void* m_locked_area = nullptr;
    bool m_locked = false;
};

} // namespace kestra

// The string space and the text operations.
//
// The space is one fixed block of bytes, filled from the bottom (on a PC
// whose DOS had less memory than the program asks for, only its lower
// part). Each text's bytes sit in a block that starts with a header naming
// the text that owns it; a released block keeps its header with no owner.
// When a new block does not fit above the last one, the space is compacted:
// live blocks slide down over released ones and their owners are told where
// their bytes now are.
//
//   block  | owner (Text*) | length | bytes ... | padding to the next block |
//
// A text that still finds no room ends the program with error 14.
//
// Texts hold passwords and what was typed at the lock screen, so bytes that
// no text owns any more are wiped at once: a released block, and whatever a
// compaction leaves behind above the new top.
#include "internal.hpp"
#include "verify.hpp"

namespace console {

class StringSpace {
public:
    static constexpr std::size_t largest = detail::string_space_bytes;

    // At most `largest` bytes: the start sees to it.
    static void reset(std::size_t capacity) {
        __builtin_memset(s_bytes, 0, largest);
        s_capacity = capacity;
        s_top = 0;
    }

    // Gives `owner` a block of `length` bytes, contents undefined. Other
    // texts' bytes may move.
    static void allocate(Text& owner, std::uint16_t length) {
        KESTRA_VERIFY(owner.m_bytes == nullptr);
        if (length == 0) {
            return;
        }
        const std::size_t size = block_size(length);
        if (s_capacity - s_top < size) {
            compact();
            if (s_capacity - s_top < size) {
                report_error(ErrorNumber::no_room_for_text);
            }
        }
        auto* header = reinterpret_cast<Header*>(s_bytes + s_top);
        header->owner = &owner;
        header->length = length;
        s_top += size;
        owner.m_bytes = reinterpret_cast<std::uint8_t*>(header + 1);
        owner.m_length = length;
    }

    static void release(Text& owner) {
        if (owner.m_bytes == nullptr) {
            return;
        }
        Header* header = header_of(owner);
        __builtin_memset(owner.m_bytes, 0, header->length);
        header->owner = nullptr;
        if (reinterpret_cast<std::uint8_t*>(header) + block_size(header->length) ==
            s_bytes + s_top) {
            s_top = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(header) - s_bytes);
        }
        owner.m_bytes = nullptr;
        owner.m_length = 0;
    }

    // `to` takes over the block of `from`, which becomes empty.
    static void hand_over(Text& from, Text& to) {
        to.m_bytes = from.m_bytes;
        to.m_length = from.m_length;
        if (to.m_bytes != nullptr) {
            header_of(to)->owner = &to;
        }
        from.m_bytes = nullptr;
        from.m_length = 0;
    }

    static void empty_all() {
        for (std::size_t offset = 0; offset < s_top;) {
            auto* header = reinterpret_cast<Header*>(s_bytes + offset);
            if (header->owner != nullptr) {
                header->owner->m_bytes = nullptr;
                header->owner->m_length = 0;
            }
            offset += block_size(header->length);
        }
        __builtin_memset(s_bytes, 0, s_top);
        s_top = 0;
    }

    static std::span<const std::uint8_t> contents() { return std::span(s_bytes, largest); }

    static bool contains(const std::uint8_t* bytes) {
        return bytes >= s_bytes && bytes < s_bytes + largest;
    }

private:
    struct Header {
        Text* owner;
        std::uint16_t length;
    };

    static constexpr std::size_t block_size(std::uint16_t length) {
        const std::size_t raw = sizeof(Header) + length;
        return (raw + alignof(Header) - 1) / alignof(Header) * alignof(Header);
    }

    static Header* header_of(const Text& text) {
        return reinterpret_cast<Header*>(text.m_bytes) - 1;
    }

    static void compact() {
        std::size_t bottom = 0;
        for (std::size_t offset = 0; offset < s_top;) {
            auto* header = reinterpret_cast<Header*>(s_bytes + offset);
            const std::size_t size = block_size(header->length);
            if (header->owner != nullptr) {
                if (bottom != offset) {
                    __builtin_memmove(s_bytes + bottom, s_bytes + offset, size);
                }
                auto* moved = reinterpret_cast<Header*>(s_bytes + bottom);
                moved->owner->m_bytes = reinterpret_cast<std::uint8_t*>(moved + 1);
                bottom += size;
            }
            offset += size;
        }
        __builtin_memset(s_bytes + bottom, 0, s_top - bottom);
        s_top = bottom;
    }

    alignas(Header) static inline std::uint8_t s_bytes[largest] = {};
    // The bytes of s_bytes in use: fewer when DOS had less memory.
    static inline std::size_t s_capacity = largest;
    static inline std::size_t s_top = 0;
};

Text::Text(TextView bytes) {
    KESTRA_VERIFY(bytes.empty() || !StringSpace::contains(bytes.data()));
    KESTRA_VERIFY(bytes.length() <= longest_text);
    StringSpace::allocate(*this, bytes.length());
    if (!bytes.empty()) {
        __builtin_memcpy(m_bytes, bytes.data(), bytes.length());
    }
}

Text::Text(const Text& other) {
    StringSpace::allocate(*this, other.m_length);
    if (m_length != 0) {
        __builtin_memcpy(m_bytes, other.m_bytes, m_length);
    }
}

Text::Text(Text&& other) noexcept {
    StringSpace::hand_over(other, *this);
}

Text& Text::operator=(const Text& other) {
    if (this != &other) {
        Text copy(other);
        *this = static_cast<Text&&>(copy);
    }
    return *this;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        StringSpace::release(*this);
        StringSpace::hand_over(other, *this);
    }
    return *this;
}

Text::~Text() {
    StringSpace::release(*this);
}

int compare(const Text& a, const Text& b) {
    const std::uint16_t shorter = a.length() < b.length() ? a.length() : b.length();
    for (std::uint16_t i = 0; i < shorter; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.length() == b.length()) {
        return 0;
    }
    return a.length() < b.length() ? -1 : 1;
}

bool operator==(const Text& a, const Text& b) {
    return compare(a, b) == 0;
}

Text concatenate(const Text& a, const Text& b) {
    const std::uint32_t total = std::uint32_t{a.length()} + b.length();
    if (total > longest_text) {
        report_error(ErrorNumber::text_too_long);
    }
    Text result;
    StringSpace::allocate(result, static_cast<std::uint16_t>(total));
    // The allocation may have moved the operands' bytes: read them only now.
    if (a.length() != 0) {
        __builtin_memcpy(result.m_bytes, a.view().data(), a.length());
    }
    if (b.length() != 0) {
        __builtin_memcpy(result.m_bytes + a.length(), b.view().data(), b.length());
    }
    return result;
}

std::uint16_t find(const Text& searched, const Text& sought) {
    if (searched.empty() || sought.length() > searched.length()) {
        return 0;
    }
    if (sought.empty()) {
        return 1;
    }
    const std::uint16_t last_start = searched.length() - sought.length();
    for (std::uint16_t start = 0; start <= last_start; ++start) {
        if (__builtin_memcmp(searched.view().data() + start, sought.view().data(),
                             sought.length()) == 0) {
            return static_cast<std::uint16_t>(start + 1);
        }
    }
    return 0;
}

namespace detail {

void set_up_string_space(std::uint32_t bytes) {
    StringSpace::reset(bytes);
}
std::span<const std::uint8_t> string_space_contents() {
    return StringSpace::contents();
}
void empty_every_text() {
    StringSpace::empty_all();
}

} // namespace detail

} // namespace console

#include "hash_workspace.hpp"

#include "pc/kit/wipe.hpp"

#include <alg-yescrypt.h>
#include <sys/mman.h>

namespace kestra {

struct HashWorkspace::Region {
    yescrypt_local_t local{};
};

HashWorkspace::HashWorkspace() : m_region(std::make_unique<Region>()) {
    yescrypt_init_local(&m_region->local);
}

HashWorkspace::~HashWorkspace() {
    yescrypt_local_t& local = m_region->local;
    pc::kit::wipe(local.aligned, local.aligned_size);
    yescrypt_free_local(&local);
}

std::string_view HashWorkspace::hash(std::span<const std::uint8_t> candidate,
                                     const std::string& setting, std::span<char> out) {
    if (!setting.starts_with("$y$")) {
        return {};
    }
    yescrypt_local_t& local = m_region->local;
    auto* text = reinterpret_cast<std::uint8_t*>(out.data());
    const std::uint8_t* hashed = yescrypt_r(nullptr, &local, candidate.data(), candidate.size(),
                                            reinterpret_cast<const std::uint8_t*>(setting.c_str()),
                                            nullptr, text, out.size());
    if (local.aligned != m_locked_area && local.aligned != nullptr) {
        // Mapped now, or again for a costlier setting (the old mapping is
        // gone, and its lock with it).
        m_locked_area = local.aligned;
        m_locked = ::mlock(local.aligned, local.aligned_size) == 0;
    }
    // What is left of the candidate's hashing, a short cut to guessing it.
    pc::kit::wipe(local.aligned, local.aligned_size);
    if (hashed == nullptr) {
        return {};
    }
    return std::string_view(out.data());
}

void HashWorkspace::make_ready(const std::string& setting) {
    const std::uint8_t nothing = 0;
    char text[longest_hash];
    hash(std::span(&nothing, 0), setting, text);
    pc::kit::wipe(text, sizeof text);
}

} // namespace kestra

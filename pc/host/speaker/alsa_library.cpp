#include "alsa_library.hpp"

#include <dlfcn.h>
#include <optional>

namespace pc::host {

namespace {

// The soname the ALSA speaker was built against.
constexpr const char* library_name = "libasound.so.2";

std::optional<AlsaLibrary> load() {
    // Never closed: the library keeps state (its configuration, its error
    // handler) for the process's life.
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return std::nullopt;
    }
    AlsaLibrary library;
    bool complete = true;
#define KESTRA_ALSA_LOAD(name)                                                                     \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));               \
    complete = complete && library.name != nullptr;
    KESTRA_ALSA_FUNCTIONS(KESTRA_ALSA_LOAD)
#undef KESTRA_ALSA_LOAD
    if (!complete) {
        return std::nullopt;
    }
    return library;
}

} // namespace

const AlsaLibrary* AlsaLibrary::get() {
    static const std::optional<AlsaLibrary> library = load();
    return library ? &*library : nullptr;
}

} // namespace pc::host

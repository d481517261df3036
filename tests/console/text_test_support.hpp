// Texts from and to the bytes of a test.
#pragma once

#include "console/console.hpp"

#include <string>

namespace kestra::testing {

inline std::string bytes_of(const console::Text& text) {
    return std::string(reinterpret_cast<const char*>(text.view().data()), text.length());
}

inline console::Text text_of(const std::string& bytes) {
    return console::Text(console::TextView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           static_cast<std::uint16_t>(bytes.size())));
}

} // namespace kestra::testing

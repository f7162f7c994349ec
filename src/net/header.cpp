/*
 * Finds the first byte that an HTTP header value may not hold.
 */
#include "net/header.hpp"

namespace tavrel::net {

std::optional<std::size_t> control_character_at(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Where char is signed, bytes from 128 up would be negative and count as control
        // characters.
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c < 32 && c != '\t') || c == 127) return i;
    }
    return std::nullopt;
}

}  // namespace tavrel::net

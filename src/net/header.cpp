#include "net/header.hpp"

#include <fmt/format.h>

namespace tavrel::net {

std::optional<std::size_t> control_character_at(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c < 32 && c != '\t') || c == 127) return i;
    }
    return std::nullopt;
}

Result<void> check_header_value(std::string_view value) {
    if (const auto at = control_character_at(value)) {
        return fail(fmt::format("control character {:#04x} at offset {}",
                                static_cast<unsigned char>(value[*at]), *at));
    }
    if (value.size() > longest_header_value) {
        return fail(fmt::format("longer than {} bytes", longest_header_value));
    }
    return {};
}

}  // namespace tavrel::net

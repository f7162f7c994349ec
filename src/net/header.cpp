/*
 * Scans a header value for what cannot be sent; check_header_value turns the finding into an error
 * worded by detail().
 */
#include "net/header.hpp"

#include <fmt/format.h>

namespace tavrel::net {

std::string HeaderValueFault::detail() const {
    switch (kind) {
        case Kind::ControlCharacter:
            return fmt::format("control character {:#04x} at offset {}", character, offset);
        case Kind::TooLong:
            return fmt::format("longer than {} bytes", longest_header_value);
    }
    return {};
}

std::optional<HeaderValueFault> header_value_fault(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Where char is signed, bytes from 128 up, as in UTF-8 text, would be negative and pass
        // for control characters without the cast.
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c < 32 && c != '\t') || c == 127) {
            return HeaderValueFault{HeaderValueFault::Kind::ControlCharacter, i, c};
        }
    }
    // 65533 bytes still pass; 65534 do not.
    if (value.size() > longest_header_value)
        return HeaderValueFault{HeaderValueFault::Kind::TooLong};
    return std::nullopt;
}

Result<void> check_header_value(std::string_view value) {
    if (const auto fault = header_value_fault(value)) return fail(fault->detail());
    return {};
}

}  // namespace tavrel::net

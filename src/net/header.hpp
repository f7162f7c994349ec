#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tavrel::net {

// Beast keeps a field's length in 16 bits, with two bytes of its own, and throws on a longer one.
inline constexpr std::size_t longest_header_value = 65535 - 2;

// Why a text cannot go out as an HTTP field value.
struct HeaderValueFault {
    // A control character other than the horizontal tab, which could end the header and start
    // another; or more than `longest_header_value` bytes.
    enum class Kind { ControlCharacter, TooLong };
    Kind kind;
    std::size_t offset = 0;  // of the control character
    unsigned char character = 0;

    // "control character 0x0a at offset 4", "longer than 65533 bytes"
    std::string detail() const;
};

// The first fault of `value` as a field value (its first control character comes before its
// length), or none when it can be sent. Check before Beast sees it: it would throw.
std::optional<HeaderValueFault> header_value_fault(std::string_view value);

// The same rule as a result: fails with the fault's detail ("control character 0x0d at offset
// 4"). Nothing of the value itself is in the error.
Result<void> check_header_value(std::string_view value);

}  // namespace tavrel::net

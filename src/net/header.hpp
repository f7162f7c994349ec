#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace tavrel::net {

// The rule HTTP field values follow: no control characters but the horizontal tab, since one
// could end the header and start another. The offset of the first that breaks it, or none.
std::optional<std::size_t> control_character_at(std::string_view value);

// Beast keeps a field's length in 16 bits, with two bytes of its own, and throws on a longer one.
inline constexpr std::size_t longest_header_value = 65535 - 2;

// Whether `value` can be sent as a field value: fails with "control character 0x0d at offset
// 4" or "longer than 65533 bytes". Nothing of the value itself is in the error.
Result<void> check_header_value(std::string_view value);

}  // namespace tavrel::net

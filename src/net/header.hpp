#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrel::net {

// The rule HTTP field values follow: no control characters but the horizontal tab, since one
// could end the header and start another. The offset of the first that breaks it, or none.
std::optional<std::size_t> control_character_at(std::string_view value);

// Beast keeps a field's length in 16 bits, with two bytes of its own, and throws on a longer one.
inline constexpr std::size_t longest_header_value = 65535 - 2;

}  // namespace tavrel::net

#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::utf8 {

// The number of characters (Unicode scalar values) in UTF-8 text: every byte that does not
// continue a sequence starts one.
inline std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) != 0x80;
    return n;
}

}  // namespace tavrel::utf8

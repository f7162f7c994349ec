#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text counted in Unicode scalar values, the unit every length limit here is given in.
namespace tavrel::utf8 {

// Decodes the scalar value at text[i] and moves i past it. An ill-formed sequence decodes to
// U+FFFD and i moves past its longest valid-looking start, so each bad sequence costs one U+FFFD.
char32_t next(std::string_view text, std::size_t& i);

void append(std::string& out, char32_t c);

// The bytes as well-formed UTF-8: every ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// The number of scalar values of well-formed text.
std::size_t length(std::string_view text);

// The first or last `count` scalar values of well-formed text (all of it when it is shorter).
std::string_view first(std::string_view text, std::size_t count);
std::string_view last(std::string_view text, std::size_t count);

}  // namespace tavrel::utf8

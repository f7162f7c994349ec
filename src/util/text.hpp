#pragma once

#include <string>
#include <string_view>

// Small text helpers for messages and logs.
namespace tavrel {

// A text as a quoted string literal with escapes, as in Line("…"); other control characters show
// as their code, so that a log line stays one line. Call it as tavrel::quoted: with a std::string
// argument, argument-dependent lookup would otherwise prefer std::quoted.
std::string quoted(std::string_view text);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view text);

}  // namespace tavrel

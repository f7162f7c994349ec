#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::typing {

// What turns `from`, which the focused field ends with, into `to`: so many Backspaces over the
// characters after their common start, then `tail` typed.
struct Correction {
    std::size_t backspaces = 0;
    std::string_view tail;
};

Correction correction(std::string_view from, std::string_view to);

}  // namespace tavrel::typing

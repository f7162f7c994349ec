/*
 * Picks the text the user has selected by trying one selection, then the other, through a reader
 * supplied by the caller.
 */
#include "seam/chosen_text.hpp"

#include <string_view>

#include "util/utf8.hpp"

namespace tavrel::seam {
namespace {

constexpr std::size_t max_clipboard_chars = 20000;

// Outside Unicode's White_Space set; an ill-formed byte reads as U+FFFD, which is not white.
bool has_non_whitespace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Moves i past the character it reads, which is why the loop has no step of its own.
        const char32_t c = utf8::next(text, i);
        const bool white = (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 ||
                           c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
                           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
        if (!white) return true;
    }
    return false;
}

}  // namespace

std::string chosen_text(const SelectionReader& read) {
    auto text = read(Selection::Primary);
    if (!text || !has_non_whitespace(*text)) text = read(Selection::Clipboard);
    // Repaired before the cut, so the limit counts characters of well-formed text.
    const std::string whole = utf8::repaired(text.value_or(""));
    return std::string(utf8::first(whole, max_clipboard_chars));
}

}  // namespace tavrel::seam

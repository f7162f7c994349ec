/*
 * Turns dotted text into a list of numbers and orders two such lists. Parsing accepts either the
 * whole text or nothing, so the comparison meets only complete numbers.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tavrel::update {

Result<Version> Version::parse(std::string_view text) {
    const auto malformed = [&] {
        return fail(fmt::format("\"{}\" is not a dotted version such as 1.2.3", text));
    };
    Version v;
    std::size_t at = 0;
    for (;;) {
        // Without a further dot, find gives npos and min cuts it to the text's end. "1." therefore
        // leaves an empty last part, which is refused.
        const std::size_t end = std::min(text.find('.', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        std::uint32_t number = 0;
        const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // from_chars stops at the first non-digit and reports overflow past 32 bits, so "1x", "-1"
        // and "4294967296" all fail here.
        if (part.empty() || error != std::errc() || stop != part.data() + part.size()) {
            return malformed();
        }
        v.parts_.push_back(number);
        if (end == text.size()) break;
        at = end + 1;
    }
    v.text_ = std::string(text);
    return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    const std::size_t n = std::max(a.parts_.size(), b.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Numbers are compared, not text: "0.10" is above "0.9".
        const std::uint32_t x = i < a.parts_.size() ? a.parts_[i] : 0;
        const std::uint32_t y = i < b.parts_.size() ? b.parts_[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace tavrel::update

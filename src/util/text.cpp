/*
 * Prepares text for messages: quoted decodes it character by character and escapes what would
 * break a line, while lower works byte by byte.
 */
#include "util/text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrel {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        // next moves i forward, so the loop has no step of its own. Ill-formed bytes come out as
        // U+FFFD.
        const char32_t c = utf8::next(text, i);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                // Other control characters would garble a log line; show their code instead.
                if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    utf8::append(out, c);
                }
        }
    }
    return out + "\"";
}

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower needs a non-negative value, hence the unsigned char parameter.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace tavrel

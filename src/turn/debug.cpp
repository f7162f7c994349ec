#include "turn/turn.hpp"

#include <array>

#include <fmt/format.h>

#include "util/overloaded.hpp"

namespace tavrel {
namespace {

// Decodes one UTF-8 sequence at text[i], advancing i; malformed bytes decode to U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const int length = lead < 0x80         ? 1
                       : lead >> 5 == 0x6  ? 2
                       : lead >> 4 == 0xe  ? 3
                       : lead >> 3 == 0x1e ? 4
                                           : 0;
    if (length == 1) return text[i++];
    if (length == 0 || i + length > text.size()) {
        ++i;
        return U'\uFFFD';
    }
    char32_t c = lead & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
        if (byte(i + k) >> 6 != 0x2) {
            ++i;
            return U'\uFFFD';
        }
        c = c << 6 | (byte(i + k) & 0x3f);
    }
    i += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string_view wire_name(VeskState s) {
    static constexpr std::array<std::string_view, 6> names = {"idle",     "listening", "thinking",
                                                              "speaking", "acting",    "needs-you"};
    return names[static_cast<std::size_t>(s)];
}

std::string_view debug_name(VeskState s) {
    static constexpr std::array<std::string_view, 6> names = {"Idle",     "Listening", "Thinking",
                                                              "Speaking", "Acting",    "NeedsYou"};
    return names[static_cast<std::size_t>(s)];
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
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
                    append_utf8(out, c);
                }
        }
    }
    return out + "\"";
}

std::string debug(const Effect& e) {
    static constexpr std::array<std::string_view, 12> names = {
        "OpenStream", "SendContext", "StartCapture", "StopCapture", "EndStream", "CloseStream",
        "StopAudio",  "EndAudio",    "Insert",       "Replace",     "Vesk",      "Line"};
    const std::string_view name = names[e.index()];
    return std::visit(
        Overloaded{
            [&](const effect::Insert& i) { return fmt::format("{}({})", name, quoted(i.text)); },
            [&](const effect::Line& l) { return fmt::format("{}({})", name, quoted(l.text)); },
            [&](const effect::Vesk& v) { return fmt::format("{}({})", name, debug_name(v.state)); },
            [&](const effect::Replace& r) {
                return fmt::format("{} {{ from: {}, to: {} }}", name, quoted(r.from), quoted(r.to));
            },
            [&](const auto&) { return std::string(name); },
        },
        e);
}

}  // namespace tavrel

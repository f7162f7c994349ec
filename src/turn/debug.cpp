#include "turn/turn.hpp"

#include <array>

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace tavrel {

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

/*
 * Gives vesk states and turn effects their text forms: one name for the wire, and one for
 * debugging. Names come from tables indexed by enumerator value or variant index, so each table
 * must follow the order of its type. The compile-time checks compare sizes, not order.
 */
#include "turn/turn.hpp"

#include <array>

#include <fmt/format.h>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace tavrel::turn {
namespace {

// Counted from the last enumerator, so NeedsYou must stay last and the values must run from 0
// without gaps: NeedsYou at 5 gives 6.
constexpr std::size_t vesk_states = static_cast<std::size_t>(VeskState::NeedsYou) + 1;

}  // namespace

std::string_view wire_name(VeskState s) {
    static constexpr std::array<std::string_view, 6> names = {"idle",     "listening", "thinking",
                                                              "speaking", "acting",    "needs-you"};
    static_assert(names.size() == vesk_states);
    return names[static_cast<std::size_t>(s)];
}

std::string_view debug_name(VeskState s) {
    static constexpr std::array<std::string_view, 6> names = {"Idle",     "Listening", "Thinking",
                                                              "Speaking", "Acting",    "NeedsYou"};
    static_assert(names.size() == vesk_states);
    return names[static_cast<std::size_t>(s)];
}

std::string debug(const Effect& e) {
    static constexpr std::array<std::string_view, 12> names = {
        "OpenStream", "SendContext", "StartCapture", "StopCapture", "EndStream", "CloseStream",
        "StopAudio",  "EndAudio",    "Insert",       "Replace",     "Vesk",      "Line"};
    static_assert(names.size() == std::variant_size_v<Effect>);
    // The variant's index picks the name, so moving an alternative in Effect means moving its name
    // here too.
    const std::string_view name = names[e.index()];
    // Effects that carry data show it after the name, as in Vesk(NeedsYou); the last, generic case
    // takes the others, which print as the bare name.
    return std::visit(
        Overloaded{
            [&](const effect::Insert& i) {
                return fmt::format("{}({})", name, tavrel::quoted(i.text));
            },
            [&](const effect::Line& l) {
                return fmt::format("{}({})", name, tavrel::quoted(l.text));
            },
            [&](const effect::Vesk& v) { return fmt::format("{}({})", name, debug_name(v.state)); },
            [&](const effect::Replace& r) {
                return fmt::format("{} {{ from: {}, to: {} }}", name, tavrel::quoted(r.from),
                                   tavrel::quoted(r.to));
            },
            [&](const auto&) { return std::string(name); },
        },
        e);
}

}  // namespace tavrel::turn

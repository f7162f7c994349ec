/*
 * Turns the current mode into the stream's query, the page's name for it and a debug text, each
 * chosen by the alternative the variant holds.
 */
#include "turn/mode.hpp"

#include <array>

#include "util/text.hpp"

namespace tavrel::turn {

std::string Mode::query() const {
    if (std::holds_alternative<Normal>(value)) return "mode=chat&endpoint=1";
    if (std::holds_alternative<Dictate>(value)) return "mode=dictate&stream=1";
    // Record is what remains after the two tests. Its note goes in unescaped, which a canonical
    // UUID allows.
    return "mode=note&note=" + std::get<Record>(value).note;
}

std::string_view Mode::name() const {
    static constexpr std::array<std::string_view, 3> names = {"normal", "dictate", "record"};
    // Checks the number of names; their order must follow the variant's alternatives, as index()
    // picks one.
    static_assert(names.size() == std::variant_size_v<decltype(value)>);
    return names[value.index()];
}

std::string Mode::debug() const {
    if (std::holds_alternative<Normal>(value)) return "Normal";
    if (std::holds_alternative<Dictate>(value)) return "Dictate";
    return "Record(" + tavrel::quoted(std::get<Record>(value).note) + ")";
}

}  // namespace tavrel::turn

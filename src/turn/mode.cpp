#include "turn/mode.hpp"

#include "turn/turn.hpp"

namespace tavrel {

std::string Mode::query() const {
    if (std::holds_alternative<Normal>(value)) return "mode=chat&endpoint=1";
    if (std::holds_alternative<Dictate>(value)) return "mode=dictate&stream=1";
    return "mode=note&note=" + std::get<Record>(value).note;
}

std::string_view Mode::name() const {
    static constexpr std::string_view names[] = {"normal", "dictate", "record"};
    return names[value.index()];
}

std::string Mode::debug() const {
    if (std::holds_alternative<Normal>(value)) return "Normal";
    if (std::holds_alternative<Dictate>(value)) return "Dictate";
    return "Record(" + quoted(std::get<Record>(value).note) + ")";
}

}  // namespace tavrel

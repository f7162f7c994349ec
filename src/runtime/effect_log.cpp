#include "runtime/effect_log.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrel::runtime {

// Text of the turn (what was dictated, heard or replied, which may quote the selection) is
// logged by its length only; every other effect by its debug rendering.
std::string effect_log_line(const turn::Effect& e) {
    if (auto* insert = std::get_if<turn::effect::Insert>(&e)) {
        return fmt::format("effect Insert({} chars)", utf8::length(insert->text));
    }
    if (auto* line = std::get_if<turn::effect::Line>(&e)) {
        return fmt::format("effect Line({} chars)", utf8::length(line->text));
    }
    if (auto* replace = std::get_if<turn::effect::Replace>(&e)) {
        return fmt::format("effect Replace {{ from: {} chars, to: {} chars }}",
                           utf8::length(replace->from), utf8::length(replace->to));
    }
    return "effect " + turn::debug(e);
}

}  // namespace tavrel::runtime

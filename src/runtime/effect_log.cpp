#include "runtime/effect_log.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrel::runtime {

namespace {
constexpr std::size_t longest_logged_line = 80;  // bytes
}

std::string effect_log_line(const turn::Effect& e) {
    if (auto* insert = std::get_if<turn::effect::Insert>(&e)) {
        return fmt::format("effect Insert({} chars)", utf8::length(insert->text));
    }
    if (auto* line = std::get_if<turn::effect::Line>(&e);
        line && line->text.size() > longest_logged_line) {
        return fmt::format("effect Line({} chars)", utf8::length(line->text));
    }
    return "effect " + turn::debug(e);
}

}  // namespace tavrel::runtime

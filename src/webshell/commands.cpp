#include "webshell/commands.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"

namespace tavrel::webshell {
namespace {

using Value = std::variant<std::monostate, std::string, double, std::uint64_t>;

std::optional<std::uint64_t> whole(const boost::json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    // 2^64 is the first double beyond the range.
    if (v.is_double() && v.get_double() >= 0 && v.get_double() < 18446744073709551616.0 &&
        std::trunc(v.get_double()) == v.get_double()) {
        // Casting a double the target cannot hold is undefined, hence the bounds first; NaN fails
        // the first comparison and infinity the second.
        return static_cast<std::uint64_t>(v.get_double());
    }
    return std::nullopt;
}

std::string choice_list(const std::vector<std::string>& choices) {
    std::string out;
    for (const auto& c : choices) out += (out.empty() ? "" : ", ") + tavrel::quoted(c);
    return out;
}

// The argument's value, or why it does not fit.
std::variant<Value, std::string> decode(const Param& param, const boost::json::value* v) {
    // Handled before the check for a missing key, because here a missing key is a valid value: it
    // becomes the monostate that text_or_null reads as nullopt.
    if (param.kind == ArgKind::TextOrNull) {
        if (!v || v->is_null()) return Value{};
        if (v->is_string()) return Value{std::string(v->get_string())};
        return std::string("must be a text or null");
    }
    if (!v) return std::string("is missing");
    switch (param.kind) {
        case ArgKind::Text:
            if (!v->is_string()) return std::string("must be a text");
            if (!param.choices.empty() &&
                std::ranges::find(param.choices, std::string_view(v->get_string())) ==
                    param.choices.end()) {
                return "must be one of " + choice_list(param.choices);
            }
            return Value{std::string(v->get_string())};
        case ArgKind::Number:
            if (!v->is_number()) return std::string("must be a number");
            return Value{v->to_number<double>()};
        case ArgKind::Count:
            if (auto n = whole(*v)) return Value{*n};
            return std::string("must be a non-negative whole number");
        case ArgKind::TextOrNull:
            break;
    }
    throw std::logic_error("unreachable argument kind");
}

template <class T>
const T& get(const Value& v, std::string_view key) {
    if (auto* p = std::get_if<T>(&v)) return *p;
    throw std::logic_error(fmt::format("argument {} read as another kind", key));
}

// The shell's own answers to calls it does not hand to a handler.
std::string unknown_command(std::string_view command) {
    return "unknown command " + tavrel::quoted(command);
}

std::string refused(std::string_view command, const Caller& caller) {
    return fmt::format(
        "command {} is not allowed for window {} {}", tavrel::quoted(command),
        tavrel::quoted(caller.window),
        caller.origin ? "at " + caller.origin->text() : std::string("on a page without an origin"));
}

std::string bad_argument(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("command {}: argument {} {}", tavrel::quoted(command), tavrel::quoted(key),
                       why);
}

}  // namespace

const Args::Value& Args::at(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::logic_error(fmt::format("undeclared argument {}", key));
    return it->second;
}

// The view points into this Args, which dispatch keeps on its stack, so a handler that defers work
// has to copy the text.
std::string_view Args::text(std::string_view key) const {
    return get<std::string>(at(key), key);
}
double Args::number(std::string_view key) const {
    return get<double>(at(key), key);
}
std::uint64_t Args::count(std::string_view key) const {
    return get<std::uint64_t>(at(key), key);
}
std::optional<std::string_view> Args::text_or_null(std::string_view key) const {
    const auto& v = at(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return get<std::string>(v, key);
}

Command listening(std::vector<std::string> windows, std::vector<Origin> origins) {
    // Asking to listen is a call like any other: the rows' windows and origins decide.
    return {std::string(listen_command),
            {{"event", ArgKind::Text}},
            std::move(windows),
            std::move(origins),
            [](const Call&) -> Result<boost::json::value> { return nullptr; }};
}

void Commands::add(Command command) {
    if (commands_.contains(command.name))
        throw std::logic_error("command added twice: " + command.name);
    std::string name = command.name;
    commands_.emplace(std::move(name), std::move(command));
}

bool Commands::allowed(std::string_view command, const Caller& caller) const {
    auto it = commands_.find(command);
    if (it == commands_.end() || !caller.origin) return false;
    const Command& row = it->second;
    return std::ranges::find(row.windows, caller.window) != row.windows.end() &&
           std::ranges::find(row.origins, *caller.origin) != row.origins.end();
}

Result<boost::json::value> Commands::dispatch(std::string_view command, const Caller& caller,
                                              const boost::json::value& args) const {
    auto it = commands_.find(command);
    if (it == commands_.end()) return fail(unknown_command(command));
    if (!allowed(command, caller)) {
        auto refusal = refused(command, caller);
        // The text is also the repeat key, so the same command, window and origin share one count;
        // it is logged before the move gives it away.
        refusals_.warn(refusal);
        return fail(std::move(refusal));
    }
    if (!args.is_object())
        return fail(
            fmt::format("command {}: the arguments must be an object", tavrel::quoted(command)));
    Args decoded;
    // Walks the declared parameters, not the page's keys: an extra key is ignored, and the first
    // argument that does not fit ends the call.
    for (const auto& param : it->second.params) {
        auto value = decode(param, args.get_object().if_contains(param.key));
        if (auto* why = std::get_if<std::string>(&value)) {
            return fail(bad_argument(command, param.key, *why));
        }
        decoded.values_.emplace(param.key, std::get<Value>(std::move(value)));
    }
    try {
        return it->second.handler(Call{caller.window, decoded});
    } catch (const std::exception& e) {
        // The exception's text stays in the log; the page learns just that the command failed.
        log::program().error("command {} failed: {}", command, e.what());
        return fail(fmt::format("command {} failed", tavrel::quoted(command)));
    }
}

}  // namespace tavrel::webshell

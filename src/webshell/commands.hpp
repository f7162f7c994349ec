#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "util/error.hpp"
#include "webshell/origin.hpp"
#include "webshell/repeat_limit.hpp"

// Commands from pages: one table of named commands, each with its arguments, who may call it and
// its handler, which both the access check and the dispatch read. Main thread only.
namespace tavrel::webshell {

enum class ArgKind {
    Text,        // a JSON string
    Number,      // any JSON number
    Count,       // a non-negative whole number
    TextOrNull,  // a string or null; a missing key counts as null
};

// One named argument a command takes; a Text with choices accepts only those texts.
struct Param {
    std::string key;
    ArgKind kind;
    std::vector<std::string> choices = {};
};

// A command's arguments, already checked against its parameters. Asking for a key the
// command did not declare, or with another kind, throws std::logic_error.
class Args {
  public:
    std::string_view text(std::string_view key) const;
    double number(std::string_view key) const;
    std::uint64_t count(std::string_view key) const;
    std::optional<std::string_view> text_or_null(std::string_view key) const;

  private:
    friend class Commands;
    using Value = std::variant<std::monostate, std::string, double, std::uint64_t>;
    const Value& at(std::string_view key) const;
    std::map<std::string, Value, std::less<>> values_;
};

// Who calls: the window's label and the origin of the page its top frame shows (none for
// pages without one, such as about:blank).
struct Caller {
    std::string_view window;
    std::optional<Origin> origin;
};

struct Call {
    std::string_view window;
    const Args& args;
};

// A handler's answer: the JSON result, or an error whose message the page receives.
using Handler = std::function<Result<boost::json::value>(const Call&)>;

// One row of the table. A call is allowed when its window is one of `windows` and the origin
// of the page its top frame shows is one of `origins`.
struct Command {
    std::string name;
    std::vector<Param> params;
    std::vector<std::string> windows;
    std::vector<Origin> origins;
    Handler handler;
};

// The shell's own command behind `window.tavrel.listen`: the windows it allows get events.
inline constexpr std::string_view listen_command = "listen";
Command listening(std::vector<std::string> windows, std::vector<Origin> origins);

class Commands {
  public:
    // The clock paces the warnings about refused calls (see RepeatLimit).
    explicit Commands(Clock clock = {}) : refusals_(std::move(clock)) {}

    // Names are unique: adding one twice throws std::logic_error.
    void add(Command command);

    bool allowed(std::string_view command, const Caller& caller) const;

    // Unknown name, then access, then the arguments; the handler runs only when all pass.
    // Every refusal is answered; repeats of one from the same window and origin are logged once
    // a minute with their count. Never throws: a handler that throws answers with an error.
    Result<boost::json::value> dispatch(std::string_view command, const Caller& caller,
                                        const boost::json::value& args) const;

  private:
    mutable RepeatLimit refusals_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tavrel::webshell

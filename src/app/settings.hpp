#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/hotkey.hpp"

// What the environment tunes, read by name. Absent means the default; nothing is trimmed or
// validated here.
namespace tavrel::app::settings {

// A variable of the environment.
struct Variable {
    std::string name, value;
    friend bool operator==(const Variable&, const Variable&) = default;
};

// Every variable whose name begins with TAVREL_, as the environment holds them now, by name.
std::vector<Variable> own_variables();

// The variable's value, or `fallback` when it is absent or not valid UTF-8.
std::string env_or(const char* name, std::string_view fallback);

// The link's base address: TAVREL_SERVER as it is, or the default server.
std::string server_address();

// The server's HTTP base address for pages and requests: the link's address with its first
// "wss://" made "https://", then its first "ws://" made "http://". A trailing slash stays.
std::string server_url();

// What frees an optional hotkey for other programs, as an empty value does.
inline constexpr std::string_view off = "off";

// The hotkey in `variable` (or `fallback`); nothing when it is off (an info line) or does not
// parse (an error line).
std::optional<hotkeys::Hotkey> hotkey(const char* variable, std::string_view fallback);

}  // namespace tavrel::app::settings

/*
 * Reads the program's settings from the process environment afresh at each call. The single-value
 * readers go through env_or, so a missing or badly encoded variable has become the default before
 * they interpret it; own_variables walks the whole environment instead, without that check.
 */
#include "app/settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <glib.h>

#include "app/config.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tavrel::app::settings {
namespace {

void replace_first(std::string& text, std::string_view what, std::string_view with) {
    if (const auto at = text.find(what); at != std::string::npos) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::vector<Variable> own_variables() {
    std::vector<Variable> own;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("TAVREL_")) continue;
        // Split at the first '=', so TAVREL_A=x=y gives the name TAVREL_A and the value x=y.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        own.push_back({std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
    }
    std::ranges::sort(own, {}, &Variable::name);
    return own;
}

std::string env_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing is valid UTF-8 and comes back empty, not as the fallback; hotkey()
    // relies on this to read it as off.
    if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::string(fallback);
    return value;
}

std::string server_address() {
    return env_or("TAVREL_SERVER", config::default_server);
}

std::string server_url() {
    std::string url = server_address();
    replace_first(url, "wss://", "https://");
    replace_first(url, "ws://", "http://");
    return url;
}

std::optional<hotkeys::Hotkey> hotkey(const char* variable, std::string_view fallback) {
    const std::string text = env_or(variable, fallback);
    // The fallback takes the same test, so a default of "off" leaves the key unset too. The
    // spelling must match exactly: "Off" goes on to the parser.
    if (text.empty() || text == off) {
        log::program().info("{} is off: that hotkey is left unset", variable);
        return std::nullopt;
    }
    auto parsed = hotkeys::parse_hotkey(text);
    if (!parsed) {
        log::program().error("the hotkey {} ({}) does not parse: {}",
                             tavrel::quoted(std::string_view(text)), variable,
                             parsed.error().chain());
        // A value that does not parse leaves the key unset; the fallback is not tried.
        return std::nullopt;
    }
    return *parsed;
}

}  // namespace tavrel::app::settings

#pragma once

#include <string>
#include <string_view>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "shell/origin.hpp"

namespace tavrel::shell {

// The program's own pages live at tavrel://localhost/<path>.
inline constexpr std::string_view app_scheme = "tavrel";
inline constexpr std::string_view app_host = "localhost";

inline Origin app_origin() {
    return {std::string(app_scheme), std::string(app_host), 0};
}
std::string app_url(std::string_view path);  // path without the leading "/"

// Serves the files under `prefix` in `pages` at the program's address, as a secure origin
// of its own. `pages` may be null: every request then fails as not found.
void serve_app_pages(WebKitWebContext* context, GResource* pages, std::string prefix);

}  // namespace tavrel::shell

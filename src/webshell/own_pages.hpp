#pragma once

#include <string>
#include <string_view>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "webshell/origin.hpp"

namespace tavrel::webshell {

// The program's own pages: files in a resource bundle, served at <scheme>://localhost/<path>.
struct OwnPages {
    std::string scheme;             // a scheme of the program's own, such as "myapp"
    GResource* resource = nullptr;  // null: every request fails as not found
    std::string prefix;             // their folder in `resource`, such as "/myapp/ui"

    Origin origin() const;
    std::string url(std::string_view path) const;  // path without the leading "/"
};

inline constexpr std::string_view own_host = "localhost";

// Serves the files under the prefix at the pages' addresses, as a secure origin of their own
// that only pages of the same scheme may load, frame or go to.
void serve_own_pages(WebKitWebContext* context, const OwnPages& pages);

}  // namespace tavrel::webshell

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "webshell/shell.hpp"

// The windows of the server's pages, the sign-in window "auth" among them. Main thread only.
namespace tavrel::windows {

inline constexpr std::string_view signin_label = "auth";
inline constexpr std::string_view pages_label = "pages";  // connect and pending

// The server page at `path`, shown in the window `label` with `title`: the existing window
// brought forward as it is, else a new one at `server_url` + `path`. Failures are logged.
void show_window(webshell::Shell& shell, std::string_view server_url, std::string_view label,
                 std::string_view path, std::string_view title);

// The pages shown in the window "pages".
enum class Page { Connect, Pending };
std::string_view page_path(Page page);

// Opens or brings forward "pages", titled `title`, at the page. The connect page is not
// reloaded when the window shows it already; any other request navigates. The error's message
// is for the page. Failed loads are shown and retried as the sign-in window's are, and closing
// the window hides it as closing that one does.
Result<void> show_pages(webshell::Shell& shell, std::string_view server_url, Page page,
                        std::string_view title,
                        std::chrono::milliseconds retry = std::chrono::seconds(5));

// The sign-in window "auth", built hidden at `server_url` + "/signin". A page that fails to
// load is reloaded `retry` later, each failure once, unless its load was replaced by another;
// meanwhile the window says that the server cannot be reached, and where it was looked for, and
// names the local server when that answers instead. Closing the window (the window manager's
// button) hides it, as hide_signin does; a window that is gone is built again by show_signin.
Result<webshell::Window*> open_signin_window(
    webshell::Shell& shell, std::string_view server_url, std::string_view title,
    std::chrono::milliseconds retry = std::chrono::seconds(5));

// Shows the sign-in window, its page loaded again if hiding the window closed it, the window
// built again if it is gone.
void show_signin(webshell::Shell& shell);
// Hides the sign-in window, then (unless it shows again first) closes its page and so ends the
// page's web process; the window itself stays built.
void hide_signin(webshell::Shell& shell);

// 8 s after start-up: shows the sign-in window unless `signed_in` says there is a session.
void start_no_session_check(webshell::Shell& shell, std::function<bool()> signed_in);

// Every 500 ms: logs each new address the sign-in window shows, without its query and fragment
// (sign-in redirects carry codes and tokens there).
void start_signin_watcher(webshell::Shell& shell);

// The address as it is safe to log: scheme, host, port and path only.
std::string without_query(std::string_view address);

}  // namespace tavrel::windows

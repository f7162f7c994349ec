/*
 * Stores and clears the session token, shows and hides the sign-in window, and runs two main-loop
 * timers around them. Both timers go through one helper, where the callback's return value decides
 * whether it runs again. They capture the shell by reference, so it must outlive them, while the
 * token store is shared and kept alive by its timer.
 */
#include "shell/session.hpp"

#include <chrono>

#include <glib.h>

#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrel::shell {
namespace {

// Runs `tick` on the main loop every `interval` until it returns false.
template <class Tick>
void every(std::chrono::milliseconds interval, Tick tick) {
    auto* owned = new Tick(std::move(tick));
    // GLib holds the copy from here on: the destroy notify deletes it when the source goes, for
    // instance after a tick returns false.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
        [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))() ? TRUE : FALSE; },
        owned, [](gpointer data) { delete static_cast<Tick*>(data); });
}

}  // namespace

void set_token(runtime::TokenStore& store, std::string token) {
    // The length has to be taken before the move below gives the string away.
    log::program().info("session token set ({} chars)", utf8::length(token));
    store.set(std::move(token));
}

void clear_token(runtime::TokenStore& store) {
    log::program().info("session token cleared");
    store.set(std::nullopt);
}

void show_signin(Shell& shell) {
    log::program().info("showing sign-in window");
    if (Window* window = shell.window(signin_label)) {
        window->show();
        window->focus();
    }
}

void hide_signin(Shell& shell) {
    if (Window* window = shell.window(signin_label)) window->hide();
}

void start_no_session_check(Shell& shell, std::shared_ptr<runtime::TokenStore> store) {
    every(std::chrono::seconds(8), [&shell, store = std::move(store)] {
        if (!store->get()) {
            log::program().info("no session after start; showing sign-in");
            show_signin(shell);
        }
        return false;  // once
    });
}

void start_signin_watcher(Shell& shell) {
    every(std::chrono::milliseconds(500), [&shell, last = std::string()]() mutable {
        Window* window = shell.window(signin_label);
        if (window == nullptr) return true;
        // The query is cut before comparing, so going from /signin?a=1 to /signin?a=2 logs nothing
        // new.
        const std::string address = without_query(window->url());
        if (!address.empty() && address != last) {
            log::program().info("auth window at {}", address);
            last = address;
        }
        return true;
    });
}

std::string without_query(std::string_view address) {
    // With neither mark present find_first_of gives npos, and substr then keeps the whole address.
    return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace tavrel::shell

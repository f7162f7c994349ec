/*
 * Changes the shared token store, logging just before each change, and words the ready line.
 */
#include "app/session_token.hpp"

#include <fmt/format.h>

#include "app/hotkeys.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrel::app {

void set_token(runtime::TokenStore& store, std::string token) {
    // Counted before the move below gives the string away.
    log::program().info("session token set ({} chars)", utf8::length(token));
    store.set(std::move(token));
}

void clear_token(runtime::TokenStore& store) {
    log::program().info("session token cleared");
    store.set(std::nullopt);
}

std::string ready_line() {
    // With the default talk key: "Ready — press Alt+Space and speak".
    return fmt::format("Ready — press {} and speak", for_people(talk_hotkey_text()));
}

}  // namespace tavrel::app

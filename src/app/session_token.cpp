#include "app/session_token.hpp"

#include "app/hotkeys.hpp"
#include "net/header.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrel::app {

Result<void> set_token(runtime::TokenStore& store, std::string token) {
    // Every request carries the token in a header: one that cannot be sent there would be taken
    // now and refused by every request later, until the user signed in again.
    if (auto valid = net::check_header_value(token); !valid) {
        Error refused("the session token is not a valid header value", std::move(valid.error()));
        log::program().warn("session token refused ({} chars): {}", utf8::length(token),
                            refused.chain());
        return std::unexpected(std::move(refused));
    }
    log::program().info("session token set ({} chars)", utf8::length(token));
    store.set(std::move(token));
    return {};
}

void clear_token(runtime::TokenStore& store) {
    log::program().info("session token cleared");
    store.set(std::nullopt);
}

std::string ready_line() {
    return "Ready — " + how_to_talk();
}

}  // namespace tavrel::app

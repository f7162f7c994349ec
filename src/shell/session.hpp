#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/shared.hpp"
#include "shell/webshell.hpp"

// The session token and the sign-in window "auth". Main thread.
namespace tavrel::shell {

inline constexpr std::string_view signin_label = "auth";

// Both log the token's length at most, never the token.
void set_token(runtime::TokenStore& store, std::string token);
void clear_token(runtime::TokenStore& store);

void show_signin(Shell& shell);
void hide_signin(Shell& shell);

// 8 s after start-up: shows the sign-in window when there is still no session.
void start_no_session_check(Shell& shell, std::shared_ptr<runtime::TokenStore> store);

// Every 500 ms: logs each new address the sign-in window shows, without its query and fragment
// (sign-in redirects carry codes and tokens there).
void start_signin_watcher(Shell& shell);

// The address as it is safe to log: scheme, host, port and path only.
std::string without_query(std::string_view address);

}  // namespace tavrel::shell

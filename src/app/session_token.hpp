#pragma once

#include <string>

#include "runtime/shared.hpp"
#include "util/error.hpp"

// The session token the sign-in page hands over. Main thread.
namespace tavrel::app {

// Both log the token's length at most, never the token. A token that cannot travel in a header
// (a control character, too long) is refused with the reason, and the store keeps what it had.
Result<void> set_token(runtime::TokenStore& store, std::string token);
void clear_token(runtime::TokenStore& store);

// What the vesk says once signed in: how to start, with the talk key as configured.
std::string ready_line();

}  // namespace tavrel::app

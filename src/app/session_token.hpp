#pragma once

#include <string>

#include "runtime/shared.hpp"

// The session token the sign-in page hands over. Main thread.
namespace tavrel::app {

// Both log the token's length at most, never the token.
void set_token(runtime::TokenStore& store, std::string token);
void clear_token(runtime::TokenStore& store);

}  // namespace tavrel::app

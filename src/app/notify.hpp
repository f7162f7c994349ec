#pragma once

#include <string_view>

#include "util/error.hpp"

// Desktop notifications, for what the user must see although no window of ours is open.
namespace tavrel::app {

// Shows `summary` and `body`, both plain text, at normal urgency through the notification server
// of the session bus, waiting at
// most about two seconds in all. Fails when there is no session bus or no server answers; a
// bus is never started for it.
Result<void> notify(std::string_view summary, std::string_view body);

}  // namespace tavrel::app

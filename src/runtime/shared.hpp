#pragma once

#include <optional>
#include <string>

#include "turn/mode.hpp"
#include "util/locked.hpp"

namespace tavrel::runtime {

// The session token: any text, the empty one included, counts as a session. Memory only.
using TokenStore = Locked<std::optional<std::string>>;
// The interaction mode the next stream is opened with.
using ModeCell = Locked<turn::Mode>;

}  // namespace tavrel::runtime

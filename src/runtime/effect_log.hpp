#pragma once

#include <string>

#include "turn/turn.hpp"

namespace tavrel::runtime {

// The line the runtime logs before it executes an effect. The turn's text is never logged, only
// its length.
std::string effect_log_line(const turn::Effect& e);

}  // namespace tavrel::runtime

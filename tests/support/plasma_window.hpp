#pragma once

#include <cstdint>
#include <string>

#include "util/error.hpp"

namespace tavrel::test {

// Sets state bits (org_kde_plasma_window_management's) of the window whose app id or title is
// `name`, as a task bar would, over a connection and a window management of the test's own:
// KWin hands it only to a program it trusts (HeadlessKwin::start's `trusted`).
Result<void> set_window_state(const std::string& name, std::uint32_t flags, std::uint32_t state);

}  // namespace tavrel::test

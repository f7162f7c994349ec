#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/webshell.hpp"
#include "util/error.hpp"

namespace tavrel::shell {

// Opens or brings forward the pages window at "connect" or "pending"; an error is shown to the
// calling page as its text.
using ShowPages = std::function<Result<void>(std::string_view page)>;

// The commands pages may call: the vesk page's, the session's and the gate's. Main thread.
void add_app_commands(Shell& shell, const AppState& app, ShowPages show_pages);

}  // namespace tavrel::shell

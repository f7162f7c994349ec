#pragma once

#include <functional>
#include <string_view>

#include "app/state.hpp"
#include "runtime/events.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"

namespace tavrel::app {

// Opens or brings forward the pages window at "connect" or "pending"; an error is shown to the
// calling page as its text.
using ShowPages = std::function<Result<void>(std::string_view page)>;

// The program's table of commands pages may call, each with the windows and origins that may
// call it: the vesk page's from the vesk window, the session's from the sign-in and pages
// windows, the gate's from the pages window. The vesk window gets events. Main thread.
void add_app_commands(webshell::Shell& shell, runtime::EventSink& events, const AppState& app,
                      ShowPages show_pages);

}  // namespace tavrel::app

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "runtime/events.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"

namespace tavrel::app {

// Opens or brings forward the pages window at "connect" or "pending"; an error is shown to the
// calling page as its text.
using ShowPages = std::function<Result<void>(std::string_view page)>;

// The commands pages may call: the vesk page's, the session's and the gate's. Main thread.
void add_app_commands(webshell::Shell& shell, runtime::EventSink& events, const AppState& app,
                      ShowPages show_pages);

}  // namespace tavrel::app

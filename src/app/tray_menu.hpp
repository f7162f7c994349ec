#pragma once

#include <functional>

#include "tray/tray.hpp"
#include "util/error.hpp"

namespace tavrel::app {

// What the tray menu's items do. Main thread.
struct TrayActions {
    std::function<void()> check_for_updates;
    std::function<void()> show_history;
    std::function<void()> show_notes;
    std::function<void()> quit;
};

// The tray icon with the program's menu. Fails when the icon cannot be found.
Result<tray::Tray> start_tray(TrayActions actions);

}  // namespace tavrel::app

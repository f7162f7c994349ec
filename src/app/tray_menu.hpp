#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "tray/tray.hpp"
#include "util/error.hpp"

namespace tavrel::app {

// What the menu's items do. Main thread.
struct TrayActions {
    std::function<void()> check_for_updates;
    std::function<void()> show_history;
    std::function<void()> show_notes;
    std::function<void()> toggle_start_at_login;  // the check item shows starts_at_login()
    std::function<void()> quit;
};

// The program's menu for this version: the version (disabled), updates, history, notes, "Start
// at login" (a check item) and quit.
std::vector<tray::TrayItem> menu_items(std::string_view version);

// The program's menu: the items for this version, each chosen one handed to its action.
tray::Menu program_menu(TrayActions actions);

// The tray icon with the program's menu. Where no tray host shows the icon, the log says once
// that the vesk opens the menu. Fails when the icon cannot be found.
Result<tray::Tray> start_tray(TrayActions actions);

}  // namespace tavrel::app

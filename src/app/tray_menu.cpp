/*
 * Builds the tray icon and its menu from one table of entries, which ties an item to its action
 * and its check state. The tray is given the plain items and two callbacks; when it passes an id
 * to one of them, the id is looked up in the same table, and the callback runs the matching member
 * of TrayActions or reads the check state.
 */
#include "app/tray_menu.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "app/autostart.hpp"
#include "app/config.hpp"
#include "app/resources.hpp"
#include "tray/icon_file.hpp"
#include "util/log.hpp"

namespace tavrel::app {
namespace {

// In a runtime folder that cannot be written into, the tray would have no icon: it goes with
// the data then.
std::filesystem::path icon_folder() {
    const char* runtime = g_get_user_runtime_dir();
    // Creating an entry in a folder takes both write and search permission on it.
    if (access(runtime, W_OK | X_OK) == 0)
        return std::filesystem::path(runtime) / config::identifier;
    return config::data_dir() / "icon";
}

// One item of the program's menu: what it shows, the action it runs and, for a check item,
// what it shows as checked. An empty id is a separator.
struct Entry {
    tray::TrayItem item;
    std::function<void()> TrayActions::*action = nullptr;
    bool (*checked)() = nullptr;
};

std::vector<Entry> menu_entries(std::string_view version) {
    return {
        {{"version", fmt::format("{} {}", config::product_name, version), false}},
        {},
        {{"check", "Check for updates"}, &TrayActions::check_for_updates},
        {{"history", "History"}, &TrayActions::show_history},
        {{"notes", "Notes"}, &TrayActions::show_notes},
        {},
        {{"autostart", "Start at login", true, true},
         &TrayActions::toggle_start_at_login,
         [] { return starts_at_login(); }},
        {{"quit", fmt::format("Quit {}", config::product_name)}, &TrayActions::quit},
    };
}

// The pointer leads into `entries`, so the vector must outlive it unchanged. An unknown id gives
// null; an empty one finds the first separator, which has no action.
const Entry* entry_for(const std::vector<Entry>& entries, std::string_view id) {
    const auto found = std::ranges::find(entries, id, [](const Entry& e) { return e.item.id; });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

std::vector<tray::TrayItem> menu_items(std::string_view version) {
    std::vector<tray::TrayItem> items;
    for (const Entry& entry : menu_entries(version)) items.push_back(entry.item);
    return items;
}

tray::Menu program_menu(TrayActions actions) {
    // Both callbacks share this table, which lives as long as either of them.
    auto entries = std::make_shared<const std::vector<Entry>>(menu_entries(config::version));
    return tray::Menu(
        menu_items(config::version),
        [entries, actions = std::move(actions)](std::string_view id) {
            const Entry* entry = entry_for(*entries, id);
            // For "quit" this calls actions.quit. An empty std::function would throw here, so the
            // actions the menu names have to be set.
            if (entry && entry->action) (actions.*entry->action)();
        },
        [entries](std::string_view id) {
            const Entry* entry = entry_for(*entries, id);
            // Evaluated at each request, so the mark follows the present state; an item without a
            // check function reports false.
            return entry && entry->checked && entry->checked();
        });
}

Result<tray::Tray> start_tray(TrayActions actions) {
    auto icon = tray::icon_file(icon_resource, icon_folder());
    if (!icon) return std::unexpected(icon.error());
    return tray::Tray::build(
        {"vesk", std::string(config::product_name)}, *icon, program_menu(std::move(actions)),
        [] { log::program().info("no tray host: the vesk's right button opens the menu"); });
}

}  // namespace tavrel::app

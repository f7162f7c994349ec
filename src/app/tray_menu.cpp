#include "app/tray_menu.hpp"

#include <unistd.h>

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
    if (access(runtime, W_OK | X_OK) == 0)
        return std::filesystem::path(runtime) / config::identifier;
    return config::data_dir() / "icon";
}

}  // namespace

tray::Menu program_menu(TrayActions actions) {
    return tray::Menu(
        tray::tray_menu(config::version),
        [actions = std::move(actions)](std::string_view id) {
            if (id == "quit") {
                actions.quit();
            } else if (id == "history") {
                actions.show_history();
            } else if (id == "notes") {
                actions.show_notes();
            } else if (id == "check") {
                actions.check_for_updates();
            } else if (id == "autostart") {
                actions.toggle_start_at_login();
            }
        },
        [](std::string_view id) { return id == "autostart" && starts_at_login(); });
}

Result<tray::Tray> start_tray(TrayActions actions) {
    auto icon = tray::icon_file(icon_resource, icon_folder());
    if (!icon) return std::unexpected(icon.error());
    return tray::Tray::build(*icon, program_menu(std::move(actions)), [] {
        log::program().info("no tray host: the vesk's right button opens the menu");
    });
}

}  // namespace tavrel::app

#include "seam/plasma_windows.hpp"

#include <chrono>

#include "seam/data_control.hpp"
#include "util/utf8.hpp"
#include "wayland/plasma_windows.hpp"

namespace tavrel::seam {

Focus plasma_active_window(wayland::Connection& connection) {
    const auto windows = wayland::PlasmaWindows::bind(connection);
    if (!windows) return {};
    // The compositor announces every window as the management is bound; each is then described
    // on its own object, which the first roundtrip only asks for.
    if (!connection.roundtrip()) return {};
    const auto described =
        connection.dispatch_until([&] { return windows->described(); }, std::chrono::seconds(1));
    if (!described || !*described) return {};
    for (const auto* window : windows->windows()) {
        if (window->active()) {
            return {.title = utf8::repaired(window->title), .app = utf8::repaired(window->app)};
        }
    }
    return {};
}

Seam read_kwin() {
    auto connection = wayland::Connection::open();
    if (!connection) return {};
    Focus focus = plasma_active_window(*connection);
    Seam seam;
    seam.app = std::move(focus.app);
    seam.title = std::move(focus.title);
    seam.clipboard = data_control_text(*connection);
    return seam;
}

}  // namespace tavrel::seam

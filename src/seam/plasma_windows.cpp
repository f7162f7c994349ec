#include "seam/plasma_windows.hpp"

#include <chrono>

#include "seam/wayland.hpp"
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
    return read_wayland_with(plasma_active_window);
}

}  // namespace tavrel::seam

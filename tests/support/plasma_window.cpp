/*
 * Finds one window in KWin's list by app id or title and asks for a change of its state bits, over
 * a connection opened for this call alone. The list fills through events, so the waits come before
 * the search.
 */
#include "support/plasma_window.hpp"

#include <chrono>

#include "plasma-window-management-client.h"
#include "wayland/connection.hpp"
#include "wayland/plasma_windows.hpp"

namespace tavrel::test {

Result<void> set_window_state(const std::string& name, std::uint32_t flags, std::uint32_t state) {
    auto connection = wayland::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    const auto windows = wayland::PlasmaWindows::bind(*connection);
    if (!windows) return fail("KWin offers no window management to this program");
    if (auto announced = connection->roundtrip(); !announced) return announced;
    (void)connection->dispatch_until([&] { return windows->described(); }, std::chrono::seconds(5));
    for (const auto* window : windows->windows()) {
        if (window->app == name || window->title == name) {
            // Bits outside `flags` stay as they are; only the first match is touched.
            org_kde_plasma_window_set_state(window->proxy, flags, state);
            return connection->roundtrip();
        }
    }
    return fail("no window " + name);
}

}  // namespace tavrel::test

#include "windows/activation_keeper.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>

#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include "util/log.hpp"
#include "wayland/connection.hpp"
#include "wayland/plasma_windows.hpp"

namespace tavrel::windows {

struct ActivationKeeper::Watch {
    explicit Watch(wayland::Connection opened) : connection(std::move(opened)) {}
    ~Watch() {
        if (source != 0) g_source_remove(source);
    }

    void changed();
    static gboolean on_events(gint fd, GIOCondition condition, gpointer self);

    wayland::Connection connection;
    std::unique_ptr<wayland::PlasmaWindows> windows;
    std::string remembered;  // the id of the last active window of another program
    guint source = 0;
};

ActivationKeeper::ActivationKeeper() {
    if (!wayland::session_is_wayland()) return;
    auto connection = wayland::Connection::open();
    if (!connection) return;
    auto watch = std::make_unique<Watch>(std::move(*connection));
    watch->windows =
        wayland::PlasmaWindows::bind(watch->connection, [w = watch.get()] { w->changed(); });
    // The windows there are now: announced, then described, before the main loop takes over.
    if (!watch->windows || !watch->connection.roundtrip() || !watch->connection.roundtrip()) {
        return;
    }
    watch->source = g_unix_fd_add(wl_display_get_fd(watch->connection.display()),
                                  static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                  Watch::on_events, watch.get());
    watch_ = std::move(watch);
    log::program().info("keeping the activation with the window the user works in");
}

ActivationKeeper::~ActivationKeeper() = default;

void ActivationKeeper::Watch::changed() {
    bool own_active = false;
    for (const auto* window : windows->windows()) {
        if (!window->active()) continue;
        if (window->pid == static_cast<std::uint32_t>(getpid())) {
            own_active = true;
        } else {
            remembered = window->id;
            return;
        }
    }
    if (own_active || remembered.empty()) return;
    const auto* back = windows->find(remembered);
    if (back == nullptr || back->minimized()) {
        remembered.clear();
        return;
    }
    windows->activate(*back);
}

gboolean ActivationKeeper::Watch::on_events(gint, GIOCondition condition, gpointer data) {
    auto& self = *static_cast<Watch*>(data);
    wl_display* display = self.connection.display();
    // Readable: the events are there, and handling them does not block. What they asked of
    // the compositor leaves at once.
    if ((condition & G_IO_IN) == 0 || wl_display_dispatch(display) < 0 ||
        wl_display_flush(display) < 0) {
        log::program().warn(
            "the window management connection closed; no longer keeping the activation");
        self.source = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace tavrel::windows

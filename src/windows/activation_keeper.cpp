#include "windows/activation_keeper.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include "util/log.hpp"
#include "wayland/connection.hpp"
#include "wayland/plasma_windows.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::windows {

struct ActivationKeeper::Watch {
    explicit Watch(wayland::Connection opened) : connection(std::move(opened)) {}
    ~Watch() {
        if (source != 0) g_source_remove(source);
    }

    void changed();
    void pressed();
    // Activates the remembered window again if nothing has the activation and the press on
    // the vesk and the loss lie within a second of each other: the two come over different
    // connections, in either order.
    void give_back();
    static gboolean on_events(gint fd, GIOCondition condition, gpointer self);

    using Clock = std::chrono::steady_clock;
    static constexpr auto together = std::chrono::seconds(1);

    wayland::Connection connection;
    std::unique_ptr<wayland::PlasmaWindows> windows;
    std::string remembered;  // the id of the last active window of another program
    bool nothing_active = false;
    Clock::time_point lost{}, pressed_at{};
    guint source = 0;
};

ActivationKeeper::ActivationKeeper(webshell::Shell& shell) {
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
    webshell::Window* vesk = shell.window(vesk_label);
    if (vesk == nullptr) return;
    view_ = GTK_WIDGET(vesk->web_view());
    // Before the engine's own handler, which takes the press.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_vesk_press), watch.get());
    watch_ = std::move(watch);
    log::program().info("keeping the activation with the window the user works in");
}

ActivationKeeper::~ActivationKeeper() {
    if (view_ != nullptr && watch_) {
        g_signal_handlers_disconnect_by_data(view_, watch_.get());
    }
}

gboolean ActivationKeeper::on_vesk_press(GtkWidget*, GdkEvent*, gpointer watch) {
    static_cast<Watch*>(watch)->pressed();
    return FALSE;
}

void ActivationKeeper::Watch::changed() {
    nothing_active = true;
    for (const auto* window : windows->windows()) {
        if (!window->active()) continue;
        nothing_active = false;
        if (window->pid != static_cast<std::uint32_t>(getpid())) remembered = window->id;
        // One of the program's own windows: the user chose it.
        return;
    }
    lost = Clock::now();
    give_back();
}

void ActivationKeeper::Watch::pressed() {
    pressed_at = Clock::now();
    give_back();
}

void ActivationKeeper::Watch::give_back() {
    if (!nothing_active || remembered.empty()) return;
    const auto apart = lost > pressed_at ? lost - pressed_at : pressed_at - lost;
    if (apart > together) return;
    const auto* back = windows->find(remembered);
    if (back == nullptr || back->minimized()) {
        remembered.clear();
        return;
    }
    windows->activate(*back);
    wl_display_flush(connection.display());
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

/*
 * Asks the GNOME Shell, through its extension's client, to bind hotkeys and to hold the overlay
 * window above the others, and remembers both requests. Binding stores the keys, and the window's
 * signals track whether it is mapped; when the service comes back, ask_again replays the requests
 * from that stored state. The signal handlers and retry timers hold bare pointers to this object,
 * so it must outlive the window and any pending retry.
 */
#include "app/shell_desktop.hpp"

#include <utility>

#include "app/desktop.hpp"
#include "util/log.hpp"

namespace tavrel::app {

Result<std::unique_ptr<ShellDesktop>> ShellDesktop::connect() {
    auto client = shell_extension::Client::connect(shell_extension_service());
    if (!client) return std::unexpected(client.error());
    // The constructor registers `this` with the client, so the object lives on the heap, where its
    // address stays the same as the pointer moves.
    return std::unique_ptr<ShellDesktop>(new ShellDesktop(std::move(*client)));
}

ShellDesktop::ShellDesktop(std::unique_ptr<shell_extension::Client> client)
    : client_(std::move(client)) {
    client_->on_service_back([this] { ask_again(); });
}

Result<void> ShellDesktop::bind_keys(const ExtraHotkeys& extra,
                                     hotkeys::PortalShortcuts::Handler handler) {
    auto keys = shell_keys(extra);
    if (!keys) return std::unexpected(keys.error());
    if (auto set = client_->set_keys(*keys); !set) return set;
    // Kept only once set_keys has succeeded, so ask_again() repeats a set that was accepted; after
    // a failure the earlier keys stay.
    keys_ = std::move(*keys);
    client_->on_keys(
        [handler = std::move(handler)](std::string_view id, shell_extension::KeyEvent event) {
            handler(id, event == shell_extension::KeyEvent::Pressed ? hotkeys::KeyEvent::Pressed
                                                                    : hotkeys::KeyEvent::Released);
        });
    return {};
}

// The window is shown before the main loop runs, and GDK's map event comes from the loop.
void ShellDesktop::keep_above_when_mapped(webshell::Window& window, std::string title) {
    overlay_title_ = std::move(title);
    g_signal_connect_swapped(window.gtk(), "map-event",
                             G_CALLBACK(+[](ShellDesktop* self) -> gboolean {
                                 self->overlay_mapped_ = true;
                                 self->ask_to_keep_above(10);
                                 // FALSE lets the event go on to other handlers.
                                 return FALSE;
                             }),
                             this);
    g_signal_connect_swapped(window.gtk(), "unmap-event",
                             G_CALLBACK(+[](ShellDesktop* self) -> gboolean {
                                 self->overlay_mapped_ = false;
                                 return FALSE;
                             }),
                             this);
}

void ShellDesktop::ask_again() {
    log::program().info(
        "the GNOME Shell extension is back: asking it again for the keys and the vesk");
    if (!keys_.empty()) {
        if (auto set = client_->set_keys(keys_); !set) {
            log::program().warn("{}", set.error().chain());
        }
    }
    // An unmapped window is not asked for here; its next map event does that.
    if (overlay_mapped_) ask_to_keep_above(10);
}

// The Shell may know of the window only a moment after GTK maps it: it is asked again, 100 ms
// apart, `tries` times in all.
void ShellDesktop::ask_to_keep_above(int tries) {
    client_->keep_overlay(overlay_title_, [this, tries](Result<void> kept) {
        if (kept) {
            log::program().info("the GNOME Shell keeps the vesk above the other windows");
            return;
        }
        // Counting down from 10, the tenth failure arrives with `tries` at 1 and is the one
        // logged, after nine waits of 100 ms.
        if (tries <= 1) {
            log::program().warn("the vesk is not kept above: {}", kept.error().chain());
            return;
        }
        g_timeout_add_once(
            100,
            +[](gpointer data) {
                auto* again = static_cast<std::pair<ShellDesktop*, int>*>(data);
                again->first->ask_to_keep_above(again->second);
                // The timeout runs once and owns the pair, so it is freed here.
                delete again;
            },
            new std::pair<ShellDesktop*, int>(this, tries - 1));
    });
}

}  // namespace tavrel::app

#include "app/desktop.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "hotkeys/portal_shortcuts.hpp"
#include "seam/plasma_windows.hpp"
#include "seam/seam.hpp"
#include "seam/shell_extension.hpp"
#include "seam/wayland.hpp"
#include "typing/keyboard.hpp"
#include "typing/remote_desktop.hpp"
#include "typing/shell_extension.hpp"
#include "typing/virtual_keyboard.hpp"
#include "util/log.hpp"
#include "wayland/connection.hpp"

namespace tavrel::app {
namespace {

constexpr const char* layer_shell = "zwlr_layer_shell_v1";

bool offers_global(const Offers& offers, std::string_view one) {
    return std::ranges::find(offers.globals, one) != offers.globals.end();
}

// The Shell extension's client for a reader or writer that blocks: each has a bus connection of
// its own. None when the session bus cannot be reached; the reader or writer then fails.
std::shared_ptr<const shell_extension::Client> connect_shell_extension() {
    auto client = shell_extension::Client::connect(shell_extension_service());
    if (!client) {
        log::program().warn("{}", client.error().chain());
        return nullptr;
    }
    return std::move(*client);
}

}  // namespace

shell_extension::Service shell_extension_service() {
    return {"example.tavrel.desktop.Shell", "/example/tavrel/desktop/Shell",
            "example.tavrel.desktop.Shell1"};
}

Desktop choose_desktop(const Offers& offers) {
    const auto global = [&](std::string_view one) { return offers_global(offers, one); };
    Desktop desktop;
    if (!global(layer_shell) && offers.shell_extension) {
        // The extension serves every capability; the windows are then Wayland's.
        using D = Desktop;
        return {D::Vesk::ShellOverlay, D::Keys::ShellExtension, D::Typing::ShellExtension,
                D::Focus::ShellExtension, D::Selection::ShellExtension};
    }
    desktop.shell_extension_off = !global(layer_shell) && offers.gnome_shell;
    if (global(layer_shell)) {
        desktop.vesk = Desktop::Vesk::LayerSurface;
        // The windows are then Wayland's: there is no X display to grab keys on.
        desktop.keys =
            offers.portal_shortcuts ? Desktop::Keys::PortalShortcuts : Desktop::Keys::BoundCommands;
    }
    if (global("zwp_virtual_keyboard_manager_v1")) {
        desktop.typing = Desktop::Typing::VirtualKeyboard;
    } else if (desktop.vesk == Desktop::Vesk::LayerSurface) {
        // Through the portal's remote desktop, or KWin's fake input, whichever answers. Where
        // the program runs under XWayland, XTEST types into what XWayland shows, as before.
        desktop.typing = Desktop::Typing::LayoutKeys;
    }
    if (global("zwlr_foreign_toplevel_manager_v1")) {
        desktop.focus = Desktop::Focus::ForeignToplevel;
    } else if (global("org_kde_plasma_window_management")) {
        desktop.focus = Desktop::Focus::PlasmaWindows;
    }
    if (global("zwlr_data_control_manager_v1")) {
        desktop.selection = Desktop::Selection::DataControl;
    }
    return desktop;
}

Desktop probe_desktop() {
    if (!wayland::session_is_wayland()) return {};
    auto connection = wayland::Connection::open();
    if (!connection) {
        log::program().warn("{}; using X11", connection.error().chain());
        return {};
    }
    Offers offers{connection->interfaces()};
    if (offers_global(offers, layer_shell)) {
        offers.portal_shortcuts = hotkeys::portal_offers_shortcuts();
    } else {
        offers.gnome_shell = shell_extension::name_owned("org.gnome.Shell");
        offers.shell_extension = shell_extension::name_owned(shell_extension_service().name);
    }
    return choose_desktop(offers);
}

std::string describe(const Desktop& d) {
    constexpr const char* extension = "the GNOME Shell extension";
    constexpr const char* vesk[] = {"X11 window", "Wayland layer surface",
                                    "Wayland window the GNOME Shell extension keeps above"};
    constexpr const char* keys[] = {"X11 grabs", "the desktop portal's global shortcuts",
                                    "commands the desktop binds", extension};
    constexpr const char* typing[] = {"X11 XTEST", "Wayland virtual keyboard",
                                      "the desktop portal's remote desktop", extension};
    constexpr const char* focus[] = {"X11", "wlroots foreign toplevels", "KWin's window list",
                                     extension};
    constexpr const char* selection[] = {"X11", "wlroots data control", extension};
    return fmt::format("backends: vesk {}, keys {}, typing {}, focus {}, selection {}",
                       vesk[static_cast<int>(d.vesk)], keys[static_cast<int>(d.keys)],
                       typing[static_cast<int>(d.typing)], focus[static_cast<int>(d.focus)],
                       selection[static_cast<int>(d.selection)]);
}

const char* gdk_backend(const Desktop& desktop) {
    return desktop.vesk == Desktop::Vesk::X11Window ? "x11" : "wayland";
}

typing::Keyboard keyboard(const Desktop& desktop,
                          std::function<void(std::string_view characters)> left_out) {
    switch (desktop.typing) {
        case Desktop::Typing::VirtualKeyboard:
            return typing::virtual_keyboard();
        case Desktop::Typing::LayoutKeys:
            return typing::remote_desktop(std::move(left_out));
        case Desktop::Typing::ShellExtension:
            if (auto shell = connect_shell_extension()) {
                return typing::shell_extension(std::move(shell), std::move(left_out));
            }
            return {[](std::string_view) { return fail("no session bus to type through"); },
                    [](std::string_view, std::string_view) {
                        return fail("no session bus to type through");
                    }};
        case Desktop::Typing::Xtest:
            break;
    }
    return typing::libxdo();
}

std::function<seam::Seam()> seam_reader(const Desktop& desktop) {
    // The extension reads both the focus and the selection.
    if (desktop.focus == Desktop::Focus::ShellExtension) {
        return [shell = connect_shell_extension()] {
            return shell ? seam::read_shell_extension(*shell) : seam::Seam{};
        };
    }
    using Reader = seam::Seam (*)();
    const Reader focus = desktop.focus == Desktop::Focus::ForeignToplevel ? seam::read_wayland
                         : desktop.focus == Desktop::Focus::PlasmaWindows ? seam::read_kwin
                                                                          : seam::read;
    // Where the focus is KWin's, its reader reads the selection through data control too.
    const Reader selection = desktop.selection != Desktop::Selection::DataControl ? seam::read
                             : focus == seam::read_kwin                           ? seam::read_kwin
                                                        : seam::read_wayland;
    if (focus == selection) return focus;
    // Each reader reads the whole context; each part is taken from the one that serves it.
    return [focus, selection] {
        seam::Seam seam = focus();
        seam.clipboard = selection().clipboard;
        return seam;
    };
}

}  // namespace tavrel::app

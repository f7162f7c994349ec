#include "app/desktop.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "hotkeys/portal_shortcuts.hpp"
#include "seam/plasma_windows.hpp"
#include "seam/seam.hpp"
#include "seam/wayland.hpp"
#include "typing/keyboard.hpp"
#include "typing/remote_desktop.hpp"
#include "typing/virtual_keyboard.hpp"
#include "util/log.hpp"
#include "wayland/connection.hpp"

namespace tavrel::app {

Desktop choose_desktop(const Offers& offers) {
    const auto global = [&](std::string_view one) {
        return std::ranges::find(offers.globals, one) != offers.globals.end();
    };
    Desktop desktop;
    if (global("zwlr_layer_shell_v1")) {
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
    if (std::ranges::find(offers.globals, "zwlr_layer_shell_v1") != offers.globals.end()) {
        offers.portal_shortcuts = hotkeys::portal_offers_shortcuts();
    }
    return choose_desktop(offers);
}

std::string describe(const Desktop& d) {
    using D = Desktop;
    constexpr const char* keys[] = {"X11 grabs", "the desktop portal's global shortcuts",
                                    "commands the desktop binds"};
    constexpr const char* typing[] = {"X11 XTEST", "Wayland virtual keyboard",
                                      "the desktop portal's remote desktop"};
    constexpr const char* focus[] = {"X11", "wlroots foreign toplevels", "KWin's window list"};
    return fmt::format("backends: vesk {}, keys {}, typing {}, focus {}, selection {}",
                       d.vesk == D::Vesk::LayerSurface ? "Wayland layer surface" : "X11 window",
                       keys[static_cast<int>(d.keys)], typing[static_cast<int>(d.typing)],
                       focus[static_cast<int>(d.focus)],
                       d.selection == D::Selection::DataControl ? "wlroots data control" : "X11");
}

const char* gdk_backend(const Desktop& desktop) {
    return desktop.vesk == Desktop::Vesk::LayerSurface ? "wayland" : "x11";
}

typing::Keyboard keyboard(const Desktop& desktop,
                          std::function<void(std::string_view characters)> left_out) {
    switch (desktop.typing) {
        case Desktop::Typing::VirtualKeyboard:
            return typing::virtual_keyboard();
        case Desktop::Typing::LayoutKeys:
            return typing::remote_desktop(std::move(left_out));
        case Desktop::Typing::Xtest:
            break;
    }
    return typing::libxdo();
}

std::function<seam::Seam()> seam_reader(const Desktop& desktop) {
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

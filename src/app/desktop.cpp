#include "app/desktop.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "seam/seam.hpp"
#include "seam/wayland.hpp"
#include "typing/keyboard.hpp"
#include "typing/virtual_keyboard.hpp"
#include "util/log.hpp"
#include "wayland/connection.hpp"

namespace tavrel::app {
namespace {

bool offered(std::span<const std::string> globals, std::string_view interface) {
    return std::ranges::find(globals, interface) != globals.end();
}

}  // namespace

Desktop choose_desktop(std::span<const std::string> globals) {
    Desktop desktop;
    if (offered(globals, "zwlr_layer_shell_v1")) {
        desktop.vesk = Desktop::Vesk::LayerSurface;
        // The windows are then Wayland's: there is no X display to grab keys on.
        desktop.keys = Desktop::Keys::BoundCommands;
    }
    if (offered(globals, "zwp_virtual_keyboard_manager_v1")) {
        desktop.typing = Desktop::Typing::VirtualKeyboard;
    }
    if (offered(globals, "zwlr_foreign_toplevel_manager_v1")) {
        desktop.focus = Desktop::Focus::ForeignToplevel;
    }
    if (offered(globals, "zwlr_data_control_manager_v1")) {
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
    const std::vector<std::string> globals = connection->interfaces();
    return choose_desktop(globals);
}

std::string describe(const Desktop& d) {
    using D = Desktop;
    return fmt::format(
        "backends: vesk {}, keys {}, typing {}, focus {}, selection {}",
        d.vesk == D::Vesk::LayerSurface ? "Wayland layer surface" : "X11 window",
        d.keys == D::Keys::BoundCommands ? "commands the desktop binds" : "X11 grabs",
        d.typing == D::Typing::VirtualKeyboard ? "Wayland virtual keyboard" : "X11 XTEST",
        d.focus == D::Focus::ForeignToplevel ? "wlroots foreign toplevels" : "X11",
        d.selection == D::Selection::DataControl ? "wlroots data control" : "X11");
}

const char* gdk_backend(const Desktop& desktop) {
    return desktop.vesk == Desktop::Vesk::LayerSurface ? "wayland" : "x11";
}

typing::Keyboard keyboard(const Desktop& desktop) {
    return desktop.typing == Desktop::Typing::VirtualKeyboard ? typing::virtual_keyboard()
                                                              : typing::libxdo();
}

std::function<seam::Seam()> seam_reader(const Desktop& desktop) {
    using Reader = seam::Seam (*)();
    const Reader focus =
        desktop.focus == Desktop::Focus::ForeignToplevel ? seam::read_wayland : seam::read;
    const Reader selection =
        desktop.selection == Desktop::Selection::DataControl ? seam::read_wayland : seam::read;
    if (focus == selection) return focus;
    // Each reader reads the whole context; each part is taken from the one that serves it.
    return [focus, selection] {
        seam::Seam seam = focus();
        seam.clipboard = selection().clipboard;
        return seam;
    };
}

}  // namespace tavrel::app

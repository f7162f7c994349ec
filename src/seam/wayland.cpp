#include "seam/wayland.hpp"

#include "seam/data_control.hpp"
#include "seam/toplevels.hpp"
#include "wayland/connection.hpp"

namespace tavrel::seam {

Seam read_wayland() {
    return read_wayland_with(activated_toplevel);
}

Seam read_wayland_with(FocusReader read_focus) {
    auto connection = wayland::Connection::open();
    if (!connection) return {};
    Focus focus = read_focus(*connection);
    Seam seam;
    seam.app = std::move(focus.app);
    seam.title = std::move(focus.title);
    seam.clipboard = data_control_text(*connection);
    return seam;
}

}  // namespace tavrel::seam

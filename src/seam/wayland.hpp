#pragma once

#include "seam/record.hpp"
#include "seam/seam.hpp"

namespace tavrel::wayland {
class Connection;
}

namespace tavrel::seam {

// The focus context from the Wayland compositor named by WAYLAND_DISPLAY (wlroots protocols),
// over a connection of its own. Never fails: what the compositor does not offer is empty. Blocks
// on the compositor and on the selection owners (at most about a second per selection), so call
// it from a thread that may block.
Seam read_wayland();

// How one compositor's focused window is read over a connection.
using FocusReader = Focus (*)(wayland::Connection&);
// The focus context over a connection of its own, the focus as `focus` reads it, the selection
// through data control; what cannot be read is empty.
Seam read_wayland_with(FocusReader focus);

}  // namespace tavrel::seam

#pragma once

#include "seam/record.hpp"
#include "seam/seam.hpp"
#include "wayland/connection.hpp"

namespace tavrel::seam {

// The app id and title of the window KWin shows as active, through
// org_kde_plasma_window_management; empty when the compositor offers it to no one here (it
// hands it only to the programs it trusts), nothing is active, or the windows are not all
// described within a second.
Focus plasma_active_window(wayland::Connection& connection);

// The focus context from KWin, named by WAYLAND_DISPLAY, over a connection of its own: the
// active window from the window management, the selections through data control. Never fails:
// what the compositor does not offer is empty. Blocks on the compositor and on the selection
// owners (at most about a second each), so call it from a thread that may block.
Seam read_kwin();

}  // namespace tavrel::seam

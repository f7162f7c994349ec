#pragma once

#include "seam/record.hpp"

namespace tavrel::seam {

// The focus context from the Wayland compositor named by WAYLAND_DISPLAY (wlroots protocols),
// over a connection of its own. Never fails: what the compositor does not offer is empty. Blocks
// on the compositor and on the selection owners (at most about a second per selection), so call
// it from a thread that may block.
Seam read_wayland();

}  // namespace tavrel::seam

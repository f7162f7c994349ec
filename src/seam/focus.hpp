#pragma once

#include "seam/x11.hpp"

namespace tavrel::seam {

// The client window that _NET_ACTIVE_WINDOW on the root names; nothing when the property is
// missing (no window manager), zero (nothing focused) or unreadable.
std::optional<Window> active_window(Display* display);

}  // namespace tavrel::seam

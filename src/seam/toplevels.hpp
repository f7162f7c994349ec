#pragma once

#include "seam/seam.hpp"
#include "wayland/connection.hpp"

namespace tavrel::seam {

// The app id and title of the toplevel the compositor shows as activated, through
// wlr-foreign-toplevel-management; empty when it offers no such manager or nothing is activated.
Focus activated_toplevel(wayland::Connection& connection);

}  // namespace tavrel::seam

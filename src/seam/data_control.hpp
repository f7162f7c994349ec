#pragma once

#include <string>

#include "wayland/connection.hpp"

namespace tavrel::seam {

// The primary selection's text if it holds any non-whitespace character, else the clipboard's,
// read through wlr-data-control (never set), as `chosen_text` takes and cuts it; empty when the
// compositor offers no data control or no seat.
std::string data_control_text(wayland::Connection& connection);

}  // namespace tavrel::seam

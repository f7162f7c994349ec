#pragma once

#include "seam/record.hpp"

namespace tavrel::shell_extension {
class Client;
}

namespace tavrel::seam {

// The focus context as the GNOME Shell extension tells it: the focused window's app id, else its
// WM class, and its title; the primary selection by the rules of chosen_text (the extension
// reads no clipboard). What it cannot tell is empty. Blocks up to a second per call to the
// Shell: call it from a thread that may block.
Seam read_shell_extension(const shell_extension::Client& shell);

}  // namespace tavrel::seam

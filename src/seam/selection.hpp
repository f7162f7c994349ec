#pragma once

#include <string>

namespace tavrel::seam {

// The PRIMARY selection's text if it holds any non-whitespace character, else the CLIPBOARD's,
// read over an X connection of its own, as `chosen_text` takes and cuts it.
std::string selection_text();

}  // namespace tavrel::seam

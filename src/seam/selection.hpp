#pragma once

#include <string>

namespace tavrel::seam {

// The PRIMARY selection's text if it holds any non-whitespace character, else the CLIPBOARD's,
// read as UTF-8 over a connection of its own; empty when neither can be read.
std::string selection_text();

}  // namespace tavrel::seam

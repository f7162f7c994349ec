#pragma once

#include <string>

namespace tavrel::seam {

// Where the user is working when a turn starts: sent to the server once per turn, as the
// link's context message carries it. Every item that cannot be read is empty. Alone in its
// header so that the link, a floor above, encodes it without seeing the X side.
struct Seam {
    std::string clipboard;  // PRIMARY if it holds non-whitespace, else CLIPBOARD; ≤ 20 000 chars
    std::string app;        // the focused window's class
    std::string title;      // the focused window's title
    std::string field;      // always empty
    std::string style;      // always empty
    bool gate = true;       // always true

    friend bool operator==(const Seam&, const Seam&) = default;
};

}  // namespace tavrel::seam

#pragma once

#include <string>

#include "seam/record.hpp"

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace tavrel::seam {

// The focus context from the display named by DISPLAY, over connections of its own. Never fails;
// blocks on the X server and on the selection owners (at most about a second per selection), so
// call it from a thread that may block.
Seam read();

// The focused window's title and class.
struct Focus {
    std::string title;
    std::string app;
    friend bool operator==(const Focus&, const Focus&) = default;
};

// The title and class of `window`, empty where a property is missing, of another type or the
// window is gone. X errors on `display` are trapped while it reads.
Focus focused_window(_XDisplay* display, unsigned long window);

// The line the context task logs: seam: app "…" title N chars clipboard N chars. The app's class
// is shown; the title (a mail's subject, a document's name) is private, so only its length.
std::string describe(const Seam& seam);

}  // namespace tavrel::seam

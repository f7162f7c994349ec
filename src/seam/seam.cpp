#include "seam/seam.hpp"

#include <fmt/format.h>

#include "seam/focus.hpp"
#include "seam/selection.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrel::seam {

Seam read() {
    Seam seam;
    if (const auto connection = x11::Connection::open()) {
        if (const auto window = active_window(connection->get())) {
            Focus focus = focused_window(connection->get(), *window);
            seam.app = std::move(focus.app);
            seam.title = std::move(focus.title);
        }
    }
    seam.clipboard = selection_text();
    return seam;
}

std::string describe(const Seam& seam) {
    return fmt::format("seam: app {} title {} chars clipboard {} chars", tavrel::quoted(seam.app),
                       utf8::length(seam.title), utf8::length(seam.clipboard));
}

}  // namespace tavrel::seam

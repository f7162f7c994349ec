/*
 * Finds the active window through a property of the root window, then turns its title and class
 * properties into UTF-8 text. A caller passes the id from active_window to focused_window; the
 * window may vanish in between, which the error trap turns into empty fields. Text goes through
 * text_property, then NUL trimming or class_name, and last through UTF-8 repair.
 */
#include "seam/focus.hpp"

#include <cstring>

#include <X11/Xatom.h>

#include "seam/seam.hpp"
#include "util/utf8.hpp"

namespace tavrel::seam {
namespace {

// 4096 bytes: more than any title or class worth sending.
constexpr long max_property_units = 1024;

std::optional<std::string> text_property(Display* display, Window window, Atom property,
                                         Atom type) {
    auto read = x11::read_property(display, window, property, type, max_property_units);
    if (!read || read->format != 8) return std::nullopt;
    return std::move(read->bytes);
}

Atom intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

std::string without_trailing_nuls(std::string text) {
    // For empty text or nothing but NULs the search gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

// WM_CLASS holds instance and class, each ended by a NUL; the last non-empty piece is the class.
std::string class_name(const std::string& wm_class) {
    std::string_view last;
    // For xterm NUL XTerm NUL, start goes 0, 6, 12 and last ends as XTerm.
    for (std::size_t start = 0; start < wm_class.size();) {
        std::size_t end = wm_class.find('\0', start);
        if (end == std::string::npos) end = wm_class.size();
        if (end > start) last = std::string_view(wm_class).substr(start, end - start);
        start = end + 1;
    }
    return std::string(last);
}

}  // namespace

std::optional<Window> active_window(Display* display) {
    const Atom active = intern(display, "_NET_ACTIVE_WINDOW");
    if (active == None) return std::nullopt;
    const auto read = x11::read_property(display, DefaultRootWindow(display), active, XA_WINDOW, 1);
    // Xlib hands format 32 items over as longs, 8 bytes each on 64-bit Linux, hence sizeof(long)
    // and not 4.
    if (!read || read->format != 32 || read->bytes.size() < sizeof(long)) return std::nullopt;
    long window = 0;
    std::memcpy(&window, read->bytes.data(), sizeof window);
    if (window == 0) return std::nullopt;
    return static_cast<Window>(window);
}

Focus focused_window(Display* display, unsigned long window) {
    const x11::TrappedErrors trap(display);
    const Atom utf8_string = intern(display, "UTF8_STRING");
    if (utf8_string == None) return {};
    const Atom net_wm_name = intern(display, "_NET_WM_NAME");
    if (net_wm_name == None) return {};

    auto title = text_property(display, window, net_wm_name, utf8_string);
    // A _NET_WM_NAME of another type can come back as empty 8-bit data instead of nothing, so both
    // cases fall back to WM_NAME.
    if (!title || title->empty()) title = text_property(display, window, XA_WM_NAME, XA_STRING);
    const auto wm_class = text_property(display, window, XA_WM_CLASS, XA_STRING);
    return {
        .title = utf8::repaired(without_trailing_nuls(title.value_or(""))),
        .app = utf8::repaired(class_name(wm_class.value_or(""))),
    };
}

}  // namespace tavrel::seam

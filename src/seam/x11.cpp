/*
 * Opens display connections, reads window properties and silences X errors on chosen displays.
 * Xlib has one error handler per process, so on_error is installed once and looks the display up
 * in a shared set. TrappedErrors adds its display to that set and later removes it, and a
 * Connection holds one such trap.
 */
#include "seam/x11.hpp"

#include <mutex>
#include <set>

namespace tavrel::seam::x11 {
namespace {

std::mutex trapped_mutex;  // guards trapped and previous_handler; never held across an Xlib call
// A multiset, since traps nest: a Connection holds one while focused_window adds another for the
// same display.
std::multiset<Display*> trapped;
XErrorHandler previous_handler = nullptr;

int on_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(trapped_mutex);
        if (trapped.contains(display)) return 0;
        previous = previous_handler;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

TrappedErrors::TrappedErrors(Display* display) : display_(display) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // A second installation would save on_error as its own predecessor, and an untrapped error
        // would then recurse without end.
        XErrorHandler previous = XSetErrorHandler(on_error);
        std::lock_guard lock(trapped_mutex);
        previous_handler = previous;
    });
    std::lock_guard lock(trapped_mutex);
    trapped.insert(display_);
}

TrappedErrors::~TrappedErrors() {
    // Errors of requests still in flight arrive during the sync, while they are still trapped.
    XSync(display_, False);
    std::lock_guard lock(trapped_mutex);
    // Erasing by iterator drops one entry; erasing by value would end the outer traps too.
    trapped.erase(trapped.find(display_));
}

Connection::Connection(Display* display)
    : display_(display), trap_(std::make_unique<TrappedErrors>(display)) {}

std::optional<Connection> Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    return Connection(display);
}

std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type,
                                      long max_units, Bool remove) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, max_units, remove, type, &actual_type,
                           &format, &items, &bytes_after, &data) != Success) {
        return std::nullopt;
    }
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, XFree);
    // Format 32 items are longs: on 64-bit Linux one item takes 8 bytes, not 4.
    const std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    Property result{actual_type, format, {}};
    if (data != nullptr) result.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    return result;
}

}  // namespace tavrel::seam::x11

#include "seam/selection.hpp"

#include <cerrno>
#include <chrono>
#include <functional>

#include <X11/Xatom.h>
#include <poll.h>

#include "seam/chosen_text.hpp"
#include "seam/x11.hpp"

namespace tavrel::seam {
namespace {

using Clock = std::chrono::steady_clock;

// How long one selection may take from the request to its last byte. Owners on this desktop
// answer in well under a millisecond; one that has hung must not hold the turn's context for
// long, and a second is ample for a multi-megabyte transfer in pieces.
constexpr auto selection_wait = std::chrono::seconds(1);

constexpr long max_bytes = max_selection_bytes;  // Xlib counts in long

struct Atoms {
    Atom utf8_string;
    Atom incr;
};

// Waits for an event on `window` that `wanted` accepts, until the deadline.
bool wait_for(Display* display, Window window, XEvent& event, Clock::time_point deadline,
              const std::function<bool(const XEvent&)>& wanted) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.xany.window == window && wanted(event)) return true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

// Large texts come in pieces (INCR): each new value of the property is the next piece, and
// deleting it asks for the one after; an empty piece ends the transfer.
std::optional<std::string> read_pieces(Display* display, Window window, Atom property,
                                       Clock::time_point deadline) {
    std::string text;
    XEvent event;
    const auto new_value = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
    };
    while (wait_for(display, window, event, deadline, new_value)) {
        const long room = (max_bytes - static_cast<long>(text.size()) + 3) / 4;
        const auto piece =
            x11::read_property(display, window, property, AnyPropertyType, room, True);
        if (!piece || piece->format != 8) return std::nullopt;
        if (piece->bytes.empty()) return text;
        text += piece->bytes;
        if (static_cast<long>(text.size()) >= max_bytes) return text;
    }
    return std::nullopt;
}

std::optional<std::string> read_selection(Display* display, Window window, const Atoms& atoms,
                                          Atom selection) {
    const auto deadline = Clock::now() + selection_wait;
    // The text lands in a property named after the selection, so a late answer for one
    // selection cannot be taken for the other.
    const Atom property = selection;
    XConvertSelection(display, selection, atoms.utf8_string, property, window, CurrentTime);
    XEvent event;
    const auto notified = [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.selection == selection;
    };
    if (!wait_for(display, window, event, deadline, notified)) return std::nullopt;
    if (event.xselection.property == None) return std::nullopt;  // no owner, or it refused

    const auto value =
        x11::read_property(display, window, property, AnyPropertyType, max_bytes / 4, True);
    if (!value) return std::nullopt;
    if (value->type == atoms.incr) return read_pieces(display, window, property, deadline);
    if (value->format != 8) return std::nullopt;
    return value->bytes;
}

}  // namespace

std::string selection_text() {
    const auto connection = x11::Connection::open();
    if (!connection) return {};
    Display* display = connection->get();
    const Atoms atoms{XInternAtom(display, "UTF8_STRING", False),
                      XInternAtom(display, "INCR", False)};
    if (atoms.utf8_string == None || atoms.incr == None) return {};

    // An unmapped window of our own to receive the text; PropertyChange events carry the pieces.
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);

    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    std::string text = chosen_text([&](Selection selection) -> std::optional<std::string> {
        if (selection == Selection::Primary)
            return read_selection(display, window, atoms, XA_PRIMARY);
        if (clipboard == None) return std::nullopt;
        return read_selection(display, window, atoms, clipboard);
    });
    XDestroyWindow(display, window);
    return text;
}

}  // namespace tavrel::seam

#pragma once

#include <memory>
#include <optional>
#include <string>

#include <X11/Xlib.h>

#include "util/x_display.hpp"

// What the seam readers share of Xlib: a connection of their own and safe property reads.
namespace tavrel::seam::x11 {

// While one exists for a display, X errors on it are ignored instead of ending the process (Xlib's
// default): a window can be destroyed between finding it and reading it. Errors on every other
// display still reach the handler that was there before.
class TrappedErrors {
  public:
    explicit TrappedErrors(Display* display);
    ~TrappedErrors();
    TrappedErrors(const TrappedErrors&) = delete;
    TrappedErrors& operator=(const TrappedErrors&) = delete;

  private:
    Display* display_;
};

// A connection to the display named by DISPLAY, with its errors trapped; empty if none is
// reachable.
class Connection {
  public:
    static std::optional<Connection> open();
    Display* get() const { return display_.get(); }

  private:
    explicit Connection(Display* display);
    DisplayPtr display_;
    std::unique_ptr<TrappedErrors> trap_;  // released before the display closes
};

struct Property {
    Atom type = None;  // None when the window has no such property
    int format = 0;
    std::string bytes;  // 8-bit data, or the 32-bit items as longs as Xlib hands them over
};

// Reads at most `max_units` 32-bit units from the start of a property. Nothing if the request
// failed (a bad window, for instance). A property of another type than `type` (unless it is
// AnyPropertyType) comes back with that type and no data, as the server sends it.
std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type,
                                      long max_units, Bool remove = False);

}  // namespace tavrel::seam::x11

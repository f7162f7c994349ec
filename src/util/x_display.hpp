#pragma once

#include <memory>

#include <X11/Xlib.h>

namespace tavrel {

// An X connection of its own, closed when the owner goes: for readers and writers of the
// desktop that must not share the toolkit's connection across threads.
struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

}  // namespace tavrel

/*
 * Holds a key grab on the root window through an X connection of its own.
 */
#include "support/held_key.hpp"

#include <stdexcept>

#include <X11/Xlib.h>

namespace tavrel::test {

HeldKey::HeldKey(unsigned long keysym, unsigned modifiers) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab, which would otherwise only be queued.
    XSync(display_, False);
}

HeldKey::~HeldKey() {
    // The server drops a client's grabs when its connection closes.
    XCloseDisplay(display_);
}

}  // namespace tavrel::test

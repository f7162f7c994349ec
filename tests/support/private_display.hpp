#pragma once

#include <memory>

#include "support/child.hpp"
#include "util/error.hpp"

namespace tavrel::test {

// A private X server (Xvfb on a display number it picks itself, white root window) and a
// private session bus, which DISPLAY and DBUS_SESSION_BUS_ADDRESS name from the start on, with
// Wayland and the accessibility bus kept out. Both end with the object, the bus first.
class PrivateDisplay {
  public:
    // The error says which of the two did not start.
    static Result<std::unique_ptr<PrivateDisplay>> start(int width, int height);

  private:
    PrivateDisplay() = default;

    std::unique_ptr<Child> x_, bus_;
};

}  // namespace tavrel::test

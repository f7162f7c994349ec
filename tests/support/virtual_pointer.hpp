#pragma once

#include <linux/input-event-codes.h>

#include <memory>

#include "util/error.hpp"
#include "wayland/connection.hpp"

struct zwlr_virtual_pointer_v1;

namespace tavrel::test {

// A mouse of the test's own on a wlroots compositor (zwlr_virtual_pointer_v1, on its default
// seat), over a connection of its own. Made before the clients start, they find a seat with a
// pointer from the first.
class VirtualPointer {
  public:
    static Result<std::unique_ptr<VirtualPointer>> create();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // To (x, y) of an output layout `width` × `height` pixels; returns once the compositor
    // has handled it.
    Result<void> move_to(int x, int y, int width, int height);
    // Presses and releases a button (an evdev code, the primary one unless told) where the
    // pointer is.
    Result<void> click(unsigned button = primary_button);
    static constexpr unsigned primary_button = BTN_LEFT;
    static constexpr unsigned secondary_button = BTN_RIGHT;

  private:
    explicit VirtualPointer(wayland::Connection connection) : connection_(std::move(connection)) {}
    Result<void> button(unsigned button, bool pressed);

    wayland::Connection connection_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

}  // namespace tavrel::test

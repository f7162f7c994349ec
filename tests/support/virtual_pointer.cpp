/*
 * Moves and clicks a pointer on a wlroots compositor. The object keeps its connection and one
 * protocol pointer on it. Each action sends an event, closes it with a frame and waits for a round
 * trip, so that the compositor has handled it when the call succeeds; a click is two such actions.
 */
#include "support/virtual_pointer.hpp"

#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdint>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tavrel::test {
namespace {

// Event times in milliseconds, as an input device stamps them.
std::uint32_t now_ms() {
    // Cut to the protocol's 32 bits, the value wraps after about 49.7 days, so only differences
    // between times mean something.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

Result<std::unique_ptr<VirtualPointer>> VirtualPointer::create() {
    auto connection = wayland::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto* manager = connection->bind<zwlr_virtual_pointer_manager_v1>(
        zwlr_virtual_pointer_manager_v1_interface, 1);
    if (manager == nullptr) return fail("the compositor offers no virtual pointer");
    std::unique_ptr<VirtualPointer> made(new VirtualPointer(std::move(*connection)));
    // A null seat leaves the choice to the compositor.
    made->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
    // A pointer made by the manager outlives it.
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (auto done = made->connection_.roundtrip(); !done) return std::unexpected(done.error());
    return made;
}

VirtualPointer::~VirtualPointer() {
    if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
    (void)connection_.roundtrip();
}

Result<void> VirtualPointer::move_to(int x, int y, int width, int height) {
    // The position is a fraction of the given extent: x 640 of width 1280 is the middle.
    // Coordinates must not be negative, as the casts would make them huge.
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, now_ms(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    zwlr_virtual_pointer_v1_frame(pointer_);
    return connection_.roundtrip();
}

Result<void> VirtualPointer::button(unsigned button, bool pressed) {
    zwlr_virtual_pointer_v1_button(
        pointer_, now_ms(), button,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return connection_.roundtrip();
}

Result<void> VirtualPointer::click(unsigned which) {
    // A failed press ends the click without a release.
    if (auto pressed = button(which, true); !pressed) return pressed;
    return button(which, false);
}

}  // namespace tavrel::test

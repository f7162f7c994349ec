#pragma once

#include <linux/input-event-codes.h>

#include <initializer_list>
#include <memory>

#include "util/error.hpp"
#include "wayland/connection.hpp"

struct org_kde_kwin_fake_input;

namespace tavrel::test {

// A keyboard and a mouse of the test's own on KWin (org_kde_kwin_fake_input), over a connection
// of its own: KWin hands the protocol only to a program it trusts (HeadlessKwin::start's
// `trusted`), so the test's program must be among them.
class FakeInput {
  public:
    static Result<std::unique_ptr<FakeInput>> create();
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // The key with the evdev code `key` (KEY_SPACE, say) down or up; returns once KWin has it.
    Result<void> key(unsigned key, bool pressed);
    // Down in the order given, up in the reverse order.
    Result<void> tap(std::initializer_list<unsigned> keys);
    // The pointer to (x, y) of the screen, in logical pixels.
    Result<void> move_to(double x, double y);
    // Presses and releases a button (an evdev code) where the pointer is.
    Result<void> click(unsigned button = BTN_LEFT);

  private:
    explicit FakeInput(wayland::Connection connection) : connection_(std::move(connection)) {}

    wayland::Connection connection_;
    org_kde_kwin_fake_input* input_ = nullptr;
};

}  // namespace tavrel::test

#pragma once

#include <memory>

#include "util/error.hpp"

namespace tavrel::test {

// A keyboard of the user's on the seat of the compositor WAYLAND_DISPLAY names, with a US layout:
// a virtual keyboard of the test's connection, as a headless compositor has no real one. Clients
// see the seat's keyboard, and so its focus, only once some keyboard exists.
class UserKeyboard {
  public:
    static Result<std::unique_ptr<UserKeyboard>> start();
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    // Presses or releases the left Alt key, its modifier with it.
    Result<void> alt(bool down);
    // Presses and releases the key with the evdev code `key` (KEY_X, say).
    Result<void> tap(unsigned key);

  private:
    struct Keyboard;
    explicit UserKeyboard(std::unique_ptr<Keyboard> keyboard);
    std::unique_ptr<Keyboard> keyboard_;
};

}  // namespace tavrel::test

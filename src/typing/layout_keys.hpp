#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tavrel::wayland {
class Connection;
}

// The keyboard layout the compositor hands its clients, as far as typing needs it: which key, and
// which modifier keys held with it, make a keysym. On a desktop whose compositor types only what
// the layout holds (KWin), this is what can be typed at all.
namespace tavrel::typing {

// A key by both of its names: the keysym it makes alone, and its evdev code.
struct Key {
    std::uint32_t keysym = 0;
    std::uint32_t code = 0;
};

// The key that makes a keysym, with the modifier keys (Shift, AltGr) that select its level.
struct Stroke {
    std::vector<Key> modifiers;
    Key key;
};

class LayoutKeys {
  public:
    // Asks the compositor for the seat's keyboard on `connection` and waits for its keymap. The
    // keymap follows later changes of layout as the connection's events are handled.
    static Result<std::unique_ptr<LayoutKeys>> read(wayland::Connection& connection);
    ~LayoutKeys();
    LayoutKeys(const LayoutKeys&) = delete;
    LayoutKeys& operator=(const LayoutKeys&) = delete;

    // Null when the current layout lacks the keysym.
    const Stroke* stroke_of(std::uint32_t keysym) const;
    // The current layout's name, as the keymap gives it ("English (US)").
    const std::string& name() const;

  private:
    struct State;
    explicit LayoutKeys(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tavrel::typing

#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "hotkeys/hotkey.hpp"
#include "util/error.hpp"

namespace tavrel::hotkeys {

enum class KeyEvent { Pressed, Released };

// System-wide hotkeys on X11: grabs on the root window, whatever the state of NumLock and
// CapsLock. Lives on the GTK main thread, which also runs the handler. A key held down reports
// one press, however long the keyboard repeats it, and one release.
class HotkeyService {
  public:
    using Handler = std::function<void(const Hotkey&, KeyEvent)>;

    // Needs GTK initialised on an X11 display.
    explicit HotkeyService(Handler handler);
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    // Fails when the keyboard has no such key or another program holds the combination.
    Result<void> add(const Hotkey& hotkey);

  private:
    struct Grab {
        Hotkey hotkey;
        unsigned keycode;
    };
    friend struct KeyFilter;  // hands it the X key events of the root window
    void on_key(unsigned keycode, unsigned state, KeyEvent event);

    Handler handler_;
    std::vector<Grab> grabs_;
    std::optional<Grab> held_;
    unsigned lock_masks_[4] = {};  // every combination of CapsLock and NumLock
};

}  // namespace tavrel::hotkeys

#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tavrel::hotkeys {

// A key with a set of modifiers, as X11 names them.
struct Hotkey {
    unsigned modifiers = 0;  // X11 modifier mask bits: ShiftMask, ControlMask, Mod1Mask, Mod4Mask
    unsigned long keysym = 0;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// Parses text such as "alt+space" or "Ctrl+Shift+F5": modifier names and a key name joined by
// "+", in any case. Modifiers: shift, ctrl or control, alt, super (also win, meta, cmd).
Result<Hotkey> parse_hotkey(std::string_view text);

// The combination as GTK and the GNOME Shell write an accelerator: each modifier in angle
// brackets, then the key's keysym name ("<Alt>space", "<Control><Shift>F5", "<Super>t").
std::string accelerator(const Hotkey& hotkey);

}  // namespace tavrel::hotkeys

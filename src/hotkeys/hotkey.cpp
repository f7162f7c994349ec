/*
 * Turns hotkey text into X11 modifier bits and a keysym, and writes such a pair back as an
 * accelerator string. parse_hotkey splits the text at each "+", lowercases every part, and looks
 * up the last one as the key and those before it as modifiers. The two lookup helpers therefore
 * expect lowercase names, and each reports an unknown name by a value the parser turns into an
 * error.
 */
#include "hotkeys/hotkey.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "util/text.hpp"

namespace tavrel::hotkeys {
namespace {

unsigned modifier(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 8> names = {{
        {"shift", ShiftMask},
        {"ctrl", ControlMask},
        {"control", ControlMask},
        {"alt", Mod1Mask},
        {"super", Mod4Mask},
        {"win", Mod4Mask},
        {"meta", Mod4Mask},
        {"cmd", Mod4Mask},
    }};
    for (auto [n, mask] : names) {
        if (n == name) return mask;
    }
    // No mask is 0, so 0 can mean an unknown name.
    return 0;
}

// X11 key names are case-sensitive ("space", "F5", "Return", "a"); users type them in any case.
KeySym keysym(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, KeySym>, 6> aliases = {{
        {"enter", XK_Return},
        {"esc", XK_Escape},
        {"del", XK_Delete},
        {"pgup", XK_Prior},
        {"pgdown", XK_Next},
        {"backspace", XK_BackSpace},
    }};
    for (auto [alias, sym] : aliases) {
        if (alias == name) return sym;
    }
    std::string candidate(name);
    if (KeySym sym = XStringToKeysym(candidate.c_str()); sym != NoSymbol) return sym;
    // Needs a non-empty name, which parse_hotkey ensures. "f5" is found here as "F5", but
    // "backspace" would become "Backspace", not X11's "BackSpace", hence its alias.
    candidate[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(candidate[0])));
    if (KeySym sym = XStringToKeysym(candidate.c_str()); sym != NoSymbol) return sym;
    return NoSymbol;
}

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    std::string_view rest = text;
    for (;;) {
        const std::size_t plus = rest.find('+');
        // Without a "+", `plus` is npos and substr takes all that is left. "alt+" leaves an empty
        // last part, which is refused.
        const std::string part = lower(rest.substr(0, plus));
        if (part.empty()) return fail("empty part in " + tavrel::quoted(text));
        if (plus == std::string_view::npos) {
            hotkey.keysym = keysym(part);
            if (hotkey.keysym == NoSymbol) return fail("unknown key " + tavrel::quoted(part));
            return hotkey;
        }
        const unsigned mask = modifier(part);
        if (mask == 0) return fail("unknown modifier " + tavrel::quoted(part));
        // Or-ing makes order and repeats irrelevant: "ctrl+control+a" equals "ctrl+a".
        hotkey.modifiers |= mask;
        rest.remove_prefix(plus + 1);
    }
}

std::string accelerator(const Hotkey& hotkey) {
    // The table's order sets the output's: "shift+ctrl+f5" is written "<Control><Shift>F5".
    static constexpr std::pair<unsigned, const char*> modifiers[] = {{ControlMask, "<Control>"},
                                                                     {Mod1Mask, "<Alt>"},
                                                                     {ShiftMask, "<Shift>"},
                                                                     {Mod4Mask, "<Super>"}};
    std::string written;
    for (auto [mask, name] : modifiers) {
        if (hotkey.modifiers & mask) written += name;
    }
    // Null for a keysym without a name; the result is then the modifiers alone.
    const char* key = XKeysymToString(hotkey.keysym);
    return written + (key ? key : "");
}

}  // namespace tavrel::hotkeys

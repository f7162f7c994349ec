#pragma once

#include "typing/typing.hpp"

// Typing through the compositor's virtual keyboard (zwp_virtual_keyboard_v1, offered by wlroots
// compositors such as sway), on a Wayland connection of its own. The keyboard carries a keymap of
// its own that holds the characters of the text, so any Unicode character can be typed whatever
// the user's layout.
//
// Its modifiers are its own too: the compositor applies to its keys only what it says itself
// (nothing), never the Alt the user holds on a real keyboard. So the X11 backend's rule that
// nothing is typed while the user holds a key has no twin here, and could have none: a client
// without the focus sees no one's keys.
namespace tavrel::typing {

// insert_text and retype as the X11 backend paces them. The connection and the keyboard are made
// at the first call, kept for the next ones and made again once the connection broke. Called
// from one thread only (the typing worker's).
Keyboard virtual_keyboard();

}  // namespace tavrel::typing

#pragma once

#include <chrono>

#include "typing/typing.hpp"

// Typing through libxdo (XTEST). Characters the keyboard layout lacks are bound to spare keycodes
// for the time of one call. Each call opens its own connection to the display named by DISPLAY
// and closes it before returning.
namespace tavrel::typing {

// Between one character and the next. Measured with bench/typing_bench into a GTK entry: with the
// characters the layout lacks bound before typing starts, every run arrived exactly at every
// delay from 0 to 12.5 ms; 5 ms leaves room for receivers slower than that entry.
constexpr std::chrono::microseconds key_delay{5000};

// Types the text into the focused window, `delay` per character.
Result<void> insert_text(std::string_view text, std::chrono::microseconds delay = key_delay);

// Turns `from`, which the focused field ends with, into `to`: deletes the characters after their
// common start with Backspace and types the rest of `to`.
Result<void> retype(std::string_view from, std::string_view to);

// The two above, for the worker.
Keyboard libxdo();

}  // namespace tavrel::typing

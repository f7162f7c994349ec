#pragma once

#include <chrono>

#include "typing/typing.hpp"

// Typing through libxdo (XTEST), which also produces characters the keyboard layout lacks by
// binding them to a spare keycode for the moment. Each call opens its own connection to the
// display named by DISPLAY and closes it before returning.
namespace tavrel::typing {

// Between one character and the next. GTK entries lose characters that come much faster than
// one per 10 ms (measured by bench/typing_bench, which sweeps the delay); this leaves a margin.
constexpr std::chrono::microseconds key_delay{15000};

// Types the text into the focused window.
Result<void> insert_text(std::string_view text);

// Turns `from`, which the focused field ends with, into `to`: deletes the characters after their
// common start with Backspace and types the rest of `to`.
Result<void> retype(std::string_view from, std::string_view to);

// The two above, for the worker.
Keyboard libxdo();

}  // namespace tavrel::typing

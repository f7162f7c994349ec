#pragma once

#include <cstddef>
#include <functional>

#include <webkit2/webkit2.h>

// The vesk page brought back after its web process ended: a crash, the kernel's out-of-memory
// killer, or the program ending it to renew the engine's sound output. Main thread only.
namespace tavrel::windows {

inline constexpr std::size_t reloads_per_minute = 3;

// For as long as `view` lives, runs `reload` whenever its web process ends: at once up to
// `reloads_per_minute` times a minute, then once the minute is over, so that a page that ends
// at once every time does not spin.
void revive_on_process_end(WebKitWebView* view, std::function<void()> reload);

}  // namespace tavrel::windows

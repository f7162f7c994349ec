#pragma once

namespace tavrel::test {

// The desktop a test's windows appear on: the private X display, or the compositor
// WAYLAND_DISPLAY names (a headless sway).
enum class Backend { X11, Wayland };

}  // namespace tavrel::test

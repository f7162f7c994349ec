#pragma once

#include <array>
#include <string>
#include <vector>

// What the tests on this display use with it.
#include "support/child.hpp"
#include "support/main_loop.hpp"

// A private X server (Xvfb on a display number it picks itself, white root window) and a
// private session bus for the whole test program, registered as a GoogleTest environment by
// linking tavrel_display_fixture in. Both end with the program.
namespace tavrel::test {

// The colour (red, green, blue) of the screen at a point; -1s when it cannot be read.
std::array<int, 3> screen_pixel(int x, int y);

// Runs xdotool with the arguments on the private display; true when it succeeded.
bool xdotool(std::vector<std::string> args);

}  // namespace tavrel::test

#pragma once

#include <chrono>
#include <functional>

// A private X server (Xvfb on a display number it picks itself, white root window) and a
// private session bus for the whole test program, registered as a GoogleTest environment by
// linking display_fixture.cpp in. Both end with the program.
namespace tavrel::test {

// Iterates the default main context until `done` holds or `limit` has passed; returns done().
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tavrel::test

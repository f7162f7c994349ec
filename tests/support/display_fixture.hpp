#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A private X server (Xvfb on a display number it picks itself, white root window) and a
// private session bus for the whole test program, registered as a GoogleTest environment by
// linking display_fixture.cpp in. Both end with the program.
namespace tavrel::test {

// A program the test started; ended (SIGTERM, then SIGKILL after 2 s) with this object.
class Child {
  public:
    // An argument containing "{fd}" gets the number of a pipe on which the program says it is
    // ready with one line; the constructor then waits for that line, at most 10 s.
    explicit Child(std::vector<std::string> argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The line the program announced itself with; empty when it did not.
    const std::string& ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    std::string ready_;
};

// Iterates the default main context until `done` holds or `limit` has passed; returns done().
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The colour (red, green, blue) of the screen at a point; -1s when it cannot be read.
std::array<int, 3> screen_pixel(int x, int y);

// Runs xdotool with the arguments on the private display; true when it succeeded.
bool xdotool(std::vector<std::string> args);

}  // namespace tavrel::test

#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/backend.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel::test {

// A terminal that passes every byte its keys make, unedited, to a file as it comes: what a shell
// in a user's terminal would read. An xterm on X11, a foot on Wayland. Started with the keyboard
// focus (the window manager or compositor gives it to new windows).
class Terminal {
  public:
    // Throws std::runtime_error when it does not come up with the focus.
    explicit Terminal(const std::string& title = "typing terminal", Backend backend = Backend::X11);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What its keys have made so far.
    std::string bytes() const;
    // The bytes once there are `count` of them, or after `timeout` if they never come.
    std::string bytes_once(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    TempDir dir_{"terminal"};
    std::optional<Process> process_;
};

// The title of the window that has the focus, empty when there is none: as the window manager
// says (_NET_ACTIVE_WINDOW) on X11, as sway says (the sway SWAYSOCK names) on Wayland.
std::string active_window_title(Backend backend = Backend::X11);

}  // namespace tavrel::test

#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel::test {

// A private X desktop for a test suite: Xvfb on a display number it picks itself (so suites can
// run side by side), with openbox as window manager under a configuration without key bindings,
// and xcompmgr as compositor when asked for (the vesk window is then drawn whole).
// DISPLAY names it while the object lives, and is restored afterwards.
class Desktop {
  public:
    struct Options {
        bool window_manager = true;
        bool compositor = false;
    };
    // Throws std::runtime_error when the server or the window manager does not come up.
    explicit Desktop(Options options);
    Desktop() : Desktop(Options{}) {}
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& display() const { return display_; }

  private:
    std::optional<std::string> previous_display_;
    std::optional<TempDir> config_dir_;  // openbox's configuration
    std::string display_;
    std::optional<Process> server_;
    std::optional<Process> window_manager_;
    std::optional<Process> compositor_;
};

// The window that _NET_ACTIVE_WINDOW on the root names, 0 when none.
unsigned long active_window();

// Asks the window manager to activate a mapped window, as a pager does, until it reports the
// window as the active one or `timeout` passes.
bool activate(unsigned long window, std::chrono::milliseconds timeout);

}  // namespace tavrel::test

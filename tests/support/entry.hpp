#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/backend.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel::test {

// The suite's GTK window with a text entry, started, shown and given the keyboard focus: on the
// X display, activated through the window manager; on Wayland, the compositor focuses it as it
// maps it (the client hears of it only once the seat has a keyboard: test::UserKeyboard).
// Without `input_method` the entry takes keys alone, as a program without one does (an X11
// program under a Wayland compositor): the compositor's input method never reaches it.
class EntryWindow {
  public:
    explicit EntryWindow(Backend backend = Backend::X11, const std::string& title = "typing test",
                         bool input_method = true);
    ~EntryWindow();
    EntryWindow(const EntryWindow&) = delete;
    EntryWindow& operator=(const EntryWindow&) = delete;

    // What the entry holds now.
    std::string text() const;
    // What it holds once it holds `expected`, or after `timeout` if it never does.
    std::string text_once(const std::string& expected,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Where it took button presses so far, in its own pixels, in order.
    std::vector<std::pair<int, int>> presses() const;

  private:
    TempDir dir_{"entry"};
    std::filesystem::path file_;
    std::optional<Process> process_;
};

}  // namespace tavrel::test

#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "util/x_display.hpp"

namespace tavrel::test {

using Connection = DisplayPtr;

// Opens the display DISPLAY names; throws when it cannot.
Connection connect();

// A property value as a client stores it: a type name and 8-bit data.
struct Text {
    std::string type;
    std::string bytes;
};

// A top-level window of a client of its own, with the naming properties a test gives it.
class TestWindow {
  public:
    struct Properties {
        std::optional<Text> net_wm_name;
        std::optional<Text> wm_name;
        std::optional<std::string> wm_class;
    };
    TestWindow(const Properties& properties);
    // Maps the window and waits for the window manager to make it the active one.
    void show_focused();
    void destroy();
    Window id() const { return id_; }

  private:
    Connection display_;
    Window id_;
};

// Sets the root window's _NET_ACTIVE_WINDOW, as a window manager would.
void set_active_window(Window window);

enum class Owner { Xclip, Xsel };

// A real selection owner holding `text` in PRIMARY or CLIPBOARD until the object goes.
class SelectionOwner {
  public:
    SelectionOwner(Owner tool, const std::string& selection, const std::string& text);
    ~SelectionOwner();

  private:
    std::string selection_;
    std::string file_;
    std::optional<Process> process_;
};

// Takes a selection and never answers a request for it: a hung application.
class SilentOwner {
  public:
    explicit SilentOwner(const std::string& selection);

  private:
    Connection display_;
};

}  // namespace tavrel::test

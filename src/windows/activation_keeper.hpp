#pragma once

#include <memory>

#include "webshell/shell.hpp"

// On KWin a tap on the vesk's disc takes the activation from the window the user works in, and
// with it the keyboard that dictation types with. This gives it back. Main thread only.
namespace tavrel::windows {

// Follows which window of another program is active, through KWin's window management over a
// connection of its own watched by the main loop, and when the activation leaves it for no
// window at all (the vesk's layer surface is none) within a second of a press on the vesk,
// activates it again: a click on the empty desktop, or a switch to an empty virtual desktop,
// stays as the user made it. A window that was minimized or closed is let go; one of the
// program's own windows taking the activation is the user's choice and left alone. Does nothing
// where the compositor offers no window management to this program (sway, X11, an untrusted
// program on KWin). Stops with this object, which must not outlive the vesk window.
class ActivationKeeper {
  public:
    explicit ActivationKeeper(webshell::Shell& shell);
    ~ActivationKeeper();
    ActivationKeeper(const ActivationKeeper&) = delete;
    ActivationKeeper& operator=(const ActivationKeeper&) = delete;

    // Whether the compositor lets it keep the activation here.
    bool keeping() const { return watch_ != nullptr; }

  private:
    struct Watch;
    static gboolean on_vesk_press(GtkWidget*, GdkEvent*, gpointer watch);

    std::unique_ptr<Watch> watch_;
    GtkWidget* view_ = nullptr;  // the vesk's, whose presses are watched
};

}  // namespace tavrel::windows

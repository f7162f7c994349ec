#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/hotkeys.hpp"
#include "shell_extension/client.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"

// The program on GNOME through its Shell extension: the keys the Shell binds, and the vesk window
// the Shell keeps above the others, both asked for again whenever the Shell has forgotten them
// (after a screen lock, a restart of the Shell). Main thread only; lives as long as the program.
namespace tavrel::app {

class ShellDesktop {
  public:
    static Result<std::unique_ptr<ShellDesktop>> connect();

    // Has the Shell bind the keys that are set; their presses do what the portal's do
    // (`handler`, a portal_handler), releases nothing.
    Result<void> bind_keys(const ExtraHotkeys& extra, hotkeys::PortalShortcuts::Handler handler);

    // Each time `window` is mapped, the Shell is asked to keep it, by `title`, above every
    // window and off the focus.
    void keep_above_when_mapped(webshell::Window& window, std::string title);

  private:
    explicit ShellDesktop(std::unique_ptr<shell_extension::Client> client);
    void ask_to_keep_above(int tries);
    void ask_again();

    std::unique_ptr<shell_extension::Client> client_;
    std::vector<shell_extension::Key> keys_;  // as the Shell last bound them
    std::string overlay_title_;
    bool overlay_mapped_ = false;
};

}  // namespace tavrel::app

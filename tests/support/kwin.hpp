#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "util/error.hpp"

namespace tavrel::test {

// A headless KWin (Plasma 5.27's compositor: one 1280×720 virtual output, compositing on the
// software rasterizer so that its screenshot interface runs), with a session bus of its own and
// the desktop portal in front of portal-kde on it. WAYLAND_DISPLAY (the socket's whole path),
// XDG_CURRENT_DESKTOP and DBUS_SESSION_BUS_ADDRESS name them from the start on, and are restored
// when it ends. KWin runs from a copy of its program: the installed file carries a capability
// that this sandbox refuses to run.
class HeadlessKwin {
  public:
    // `trusted`: programs that KWin hands its restricted protocols to (fake input, window
    // management), each named by its exact path in a desktop file of the run's own, as a
    // package installs one. The error says what did not come up, with the end of its log.
    static Result<std::unique_ptr<HeadlessKwin>> start(
        const std::vector<std::filesystem::path>& trusted = {});
    ~HeadlessKwin();
    HeadlessKwin(const HeadlessKwin&) = delete;
    HeadlessKwin& operator=(const HeadlessKwin&) = delete;

    // Ends the desktop portal (portal-kde stays), as it ends when it crashes or is updated.
    void stop_portal();
    // Starts it again once stopped (unless the bus started one for a program that asked);
    // returns once it answers.
    Result<void> start_portal();

    const std::filesystem::path& folder() const { return folder_.path(); }
    // The whole output as KWin composites it, through its screenshot interface, into `png`
    // (kwin_screenshot.cpp).
    Result<void> screenshot(const std::filesystem::path& png) const;
    // The logs of KWin, portal-kde and the portal, for a failure's message.
    std::string logs() const;

    // Runs `script` in KWin's scripting engine (its `workspace` object: the windows, the active
    // one), as a pager or a KWin script of the user's would; what it print()s ends up in
    // KWin's log. Waits until the script has run.
    Result<void> run_script(const std::string& script);
    // Activates the window with this title, as clicking it in a task bar would.
    Result<void> activate(const std::string& title);
    // The title of the active window, empty when none.
    std::string active_title();

  private:
    HeadlessKwin() = default;

    TempDir folder_{"kwin"};
    int scripts_ = 0;
    std::vector<std::pair<const char*, std::optional<std::string>>> previous_;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Process> kwin_, portal_kde_, portal_;
};

}  // namespace tavrel::test

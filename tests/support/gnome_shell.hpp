#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "util/error.hpp"

namespace tavrel::test {

// A headless GNOME Shell (43: mutter on one 1280×720 virtual monitor, native Wayland only) with
// a session bus of its own and a second bus standing in for the system bus, without which the
// Shell ends at start looking for logind. Its settings live in the run's own home. The tests'
// own extension (tavrel-test@tavrel.example) is always installed: it opens the Shell's screenshots
// and script evaluation and gives the tests a keyboard and a pointer. Alt+Space is free, as a
// Tavrel user on GNOME makes it (the Shell binds it to the window menu). WAYLAND_DISPLAY (the
// socket's whole path), DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP name
// them from the start on, and are restored when it ends.
class HeadlessGnome {
  public:
    // `extensions`: extension folders (each named by its uuid) copied into the run's home,
    // their schemas compiled, and enabled. `program`: the executable Tavrel's extension
    // answers. The error says what did not come up, with the end of the Shell's log.
    static Result<std::unique_ptr<HeadlessGnome>> start(
        const std::vector<std::filesystem::path>& extensions, const std::filesystem::path& program);
    ~HeadlessGnome();
    HeadlessGnome(const HeadlessGnome&) = delete;
    HeadlessGnome& operator=(const HeadlessGnome&) = delete;

    // Sets a key of the Shell's settings (a schema of an installed extension too) as the user
    // would; `value` in GVariant text ("['<Alt>space']", "false").
    Result<void> set(const std::string& schema, const std::string& key, const std::string& value);
    // What `script` evaluates to in the Shell (JSON text), or the exception it raised.
    Result<std::string> eval(const std::string& script);
    // Whether the focused window takes text through the Shell's input method: a native client
    // asks for it a moment after it has the focus, and until then typing goes by keys.
    bool input_method_focused();
    // Locks or unlocks the screen as the Shell's screen shield does, which needs a login manager
    // the headless Shell lacks: the lock screen's session mode in or out, the extensions not made
    // for it disabled meanwhile. Returns once the mode has changed.
    Result<void> lock_screen(bool locked);
    // Presses or releases the key with this keyval on the tests' keyboard.
    Result<void> press_key(unsigned keyval, bool pressed);
    // Moves the tests' pointer to (x, y) of the screen and clicks its left button there; with
    // `drag_to`, holds the button down to there instead (a mouse selection).
    Result<void> click_at(double x, double y,
                          std::optional<std::pair<double, double>> drag_to = std::nullopt);
    // The screen as the Shell composites it, into `png`.
    Result<void> screenshot(const std::filesystem::path& png) const;
    std::string log() const;

  private:
    HeadlessGnome() = default;
    // Runs `command` as the run's user: its home, runtime folder and buses.
    std::string run(const std::string& command) const;
    Result<void> input(const std::string& call);

    TempDir folder_{"gnome"};
    std::vector<std::pair<const char*, std::optional<std::string>>> previous_;
    std::unique_ptr<Child> bus_, system_bus_;
    std::unique_ptr<Process> shell_;
};

}  // namespace tavrel::test

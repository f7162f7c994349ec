#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "util/error.hpp"

namespace tavrel::test {

// A headless sway (wlroots, software rendering, one 1280×720 output) in a runtime folder of
// its own, which WAYLAND_DISPLAY (the socket's whole path) and SWAYSOCK name from the start
// on; both are unset again when it ends. sway refuses to run as root, so it runs as user 1000
// of a user namespace mapped to this one's user; what its bindings run runs there too. With it
// comes a session bus of its own (DBUS_SESSION_BUS_ADDRESS, restored at the end) that admits
// clients it cannot authenticate: the namespace's user cannot prove that it is this one.
class HeadlessSway {
  public:
    // `config` is added to the base configuration (bindings, say). The error says why sway did
    // not come up, with the end of its log.
    static Result<std::unique_ptr<HeadlessSway>> start(std::string_view config = {});
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    const std::filesystem::path& folder() const { return runtime_.path(); }
    // What swaymsg prints for `command` (JSON), empty when it fails.
    std::string message(std::string_view command) const;
    // A PNG of the whole output, by grim.
    Result<void> screenshot(const std::filesystem::path& png) const;
    std::string log() const { return read_file(runtime_.path() / "sway.log"); }

  private:
    HeadlessSway() = default;

    TempDir runtime_{"sway"};
    std::optional<std::string> previous_bus_;
    std::unique_ptr<Child> bus_;
    std::filesystem::path ipc_;
    std::unique_ptr<Process> sway_;
};

}  // namespace tavrel::test

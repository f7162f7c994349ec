/*
 * Brings up a compositor and a session bus for tests around one temporary folder, which holds the
 * configuration and sway's sockets and log. The start keeps a fixed order: the bus first, as
 * sway's environment carries its address, then sway, then a wait for its sockets and its output.
 * Only after that can clients and swaymsg calls rely on the compositor. The object owns both
 * processes and the folder, so they end with it.
 */
#include "support/sway.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace tavrel::test {
namespace {

// For a shell command line: single quotes keep spaces and the like literal, but the path itself
// must hold none.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

Result<std::unique_ptr<HeadlessSway>> HeadlessSway::start(std::string_view config) {
    std::unique_ptr<HeadlessSway> sway(new HeadlessSway);
    const std::filesystem::path& folder = sway->runtime_.path();
    chmod(folder.c_str(), 0700);
    write_file(folder / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    sway->bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(),
                                 "--nofork", "--print-address={fd}"});
    if (sway->bus_->ready().empty()) return fail("the session bus did not start");
    // Kept for the destructor before the next line replaces it; no value means that the variable
    // was not set.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) sway->previous_bus_ = bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", sway->bus_->ready().c_str(), 1);
    // No XWayland: it would take display :0.
    write_file(folder / "sway.conf",
               "xwayland disable\n"
               "output HEADLESS-1 resolution 1280x720 position 0 0\n"
               "default_border none\n" +
                   std::string(config) + "\n");
    // With `env -i` sway sees nothing but what is listed here, so the test's own display variables
    // do not decide how it starts.
    std::vector<std::string> argv{"env",
                                  "-i",
                                  "PATH=" + std::string(std::getenv("PATH")),
                                  "HOME=" + folder.string(),
                                  "XDG_RUNTIME_DIR=" + folder.string(),
                                  "WLR_BACKENDS=headless",
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  "WLR_RENDERER=pixman"};
    // What the bindings run reaches the bus.
    argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + sway->bus_->ready());
    for (const char* word :
         {"unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c"}) {
        argv.emplace_back(word);
    }
    argv.push_back((folder / "sway.conf").string());
    sway->sway_ = std::make_unique<Process>(
        argv, ProcessOptions{
                  .input_file = {}, .keep_fd = -1, .output_file = (folder / "sway.log").string()});
    const std::filesystem::path socket = folder / "wayland-1";
    const bool up = wait_until(
        [&] {
            if (!std::filesystem::exists(socket)) return false;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                // The IPC socket's name carries ids not known here, so it is found by its prefix.
                // Until it is there, `ipc_` stays empty and the wait goes on.
                if (entry.path().filename().string().starts_with("sway-ipc.")) {
                    sway->ipc_ = entry.path();
                }
            }
            return !sway->ipc_.empty();
        },
        std::chrono::seconds(20));
    if (!up) return fail("sway did not start", Error(sway->log()));
    // The whole path, so that clients find the socket without this folder as their
    // XDG_RUNTIME_DIR.
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("SWAYSOCK", sway->ipc_.c_str(), 1);
    // The output exists once sway answers for it.
    if (!wait_until(
            [&] { return sway->message("-t get_outputs").find("HEADLESS-1") != std::string::npos; },
            std::chrono::seconds(10))) {
        return fail("sway has no output", Error(sway->log()));
    }
    return sway;
}

// After this body the members go in reverse order: sway, then the bus it uses, then the folder.
HeadlessSway::~HeadlessSway() {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SWAYSOCK");
    if (previous_bus_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previous_bus_->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

std::string HeadlessSway::message(std::string_view command) const {
    // `command` goes in unquoted, so that it can carry options, as in "-t get_outputs".
    return output_of("swaymsg -s " + quoted(ipc_) + " " + std::string(command) + " 2>/dev/null");
}

Result<void> HeadlessSway::screenshot(const std::filesystem::path& png) const {
    // grim prints nothing when it succeeds, and empty means failure here; the echo tells the two
    // apart.
    if (output_of("grim " + quoted(png) + " 2>&1 && echo done").empty()) {
        return fail("grim took no screenshot");
    }
    return {};
}

}  // namespace tavrel::test

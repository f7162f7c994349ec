#include "support/private_display.hpp"

#include <cstdlib>
#include <string>
#include <vector>

namespace tavrel::test {

Result<std::unique_ptr<PrivateDisplay>> PrivateDisplay::start(int width, int height) {
    std::unique_ptr<PrivateDisplay> display(new PrivateDisplay);
    // Without -noreset the server resets when its last client leaves, and a client that
    // connects meanwhile has its connection reset.
    display->x_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "{fd}", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-wr", "-noreset"});
    if (display->x_->ready().empty()) return fail("Xvfb did not start");
    setenv("DISPLAY", (":" + display->x_->ready()).c_str(), 1);
    display->bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
    if (display->bus_->ready().empty()) return fail("the session bus did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", display->bus_->ready().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to start
    return display;
}

}  // namespace tavrel::test

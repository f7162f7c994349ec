/*
 * Brings up an X desktop step by step, the server first, then the window manager and the
 * compositor when asked for, and waits for each to answer before going on. What links the parts is
 * the DISPLAY variable: the constructor sets it once the server has told its number, and the
 * helpers find the server through it. Each lookup opens a connection of its own, so the free
 * functions need no Desktop object, just a DISPLAY that names a running server.
 */
#include "support/desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "util/x_display.hpp"

namespace tavrel::test {
namespace {

// Holds for each wait on its own, so a desktop with a compositor may take up to about three times
// as long.
constexpr auto start_timeout = std::chrono::seconds(10);

// Focus every new window, and no key bindings: a test may grab any key.
constexpr const char* openbox_config = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";

// Reads the number Xvfb writes once it accepts connections.
std::string read_display_number(int fd) {
    std::string number;
    // The deadline is fixed once, so a number that arrives in pieces, say "1" and then "04\n",
    // gets no extra time.
    const auto end = std::chrono::steady_clock::now() + start_timeout;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, hence the check before it.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[16];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    if (number.empty() || number.back() != '\n') throw std::runtime_error("Xvfb did not start");
    number.pop_back();
    return number;
}

using Connection = DisplayPtr;

// The first window a root property names, if it names one.
std::optional<unsigned long> root_window_property(const char* name) {
    const Connection display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    const Atom property = XInternAtom(display.get(), name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), property, 0, 1, False,
                       XA_WINDOW, &type, &format, &items, &after, &data);
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, XFree);
    if (data == nullptr || items != 1 || format != 32) return std::nullopt;
    // For format 32 Xlib hands out an array of longs, even where a long has 64 bits.
    return *reinterpret_cast<unsigned long*>(data);
}

bool has_window_manager() {
    return root_window_property("_NET_SUPPORTING_WM_CHECK").has_value();
}

// A compositing manager announces itself by owning the selection of its screen, here screen 0.
bool has_compositor() {
    const Connection display(XOpenDisplay(nullptr));
    return display && XGetSelectionOwner(display.get(), XInternAtom(display.get(), "_NET_WM_CM_S0",
                                                                    False)) != None;
}

}  // namespace

Desktop::Desktop(Options options) {
    if (const char* d = getenv("DISPLAY")) previous_display_ = d;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ProcessOptions keep_pipe;
    keep_pipe.keep_fd = fds[1];
    server_.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x800x24", "-nolisten", "tcp", "-noreset"},
        keep_pipe);
    // With this copy open, the read would not see end of file if Xvfb died early, and the wait
    // would last the full timeout.
    close(fds[1]);
    std::string number;
    try {
        number = read_display_number(fds[0]);
    } catch (...) {
        close(fds[0]);
        throw;
    }
    close(fds[0]);
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    if (!options.window_manager) return;

    // The folder is a member so that it stays while openbox runs; the temporary stream below
    // closes the file before openbox is started.
    const std::string config = config_dir_.emplace("desktop").path() / "rc.xml";
    std::ofstream(config) << openbox_config;
    window_manager_.emplace(std::vector<std::string>{"openbox", "--config-file", config});
    if (!wait_until(has_window_manager, start_timeout)) {
        throw std::runtime_error("openbox did not start");
    }
    if (!options.compositor) return;
    compositor_.emplace(std::vector<std::string>{"xcompmgr"});
    if (!wait_until(has_compositor, start_timeout)) {
        throw std::runtime_error("xcompmgr did not start");
    }
}

Desktop::~Desktop() {
    // Clients go before their server, and DISPLAY is put back last.
    compositor_.reset();
    window_manager_.reset();
    server_.reset();
    if (previous_display_) {
        setenv("DISPLAY", previous_display_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

unsigned long active_window() {
    return root_window_property("_NET_ACTIVE_WINDOW").value_or(0);
}

// Repeats the request about every 200 ms until it takes effect, so a timeout of one second allows
// some five tries and one of zero sends nothing.
bool activate(unsigned long window, std::chrono::milliseconds timeout) {
    const Connection display(XOpenDisplay(nullptr));
    if (!display) return false;
    Display* d = display.get();
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
    request.xclient.data.l[1] = CurrentTime;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
        // active_window() asks over another connection, so the request must be pushed out of this
        // one's buffer first.
        XSync(d, False);
        if (wait_until([&] { return active_window() == window; }, std::chrono::milliseconds(200))) {
            return true;
        }
    }
    return false;
}

}  // namespace tavrel::test

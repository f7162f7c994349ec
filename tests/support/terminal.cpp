#include "support/terminal.hpp"

#include <memory>
#include <stdexcept>

#include "support/desktop.hpp"
#include "util/x_display.hpp"
// Last: Xlib's macros (None, Bool) break other headers.
#include <X11/Xlib.h>

namespace tavrel::test {

Terminal::Terminal(const std::string& title) {
    const auto keys = dir_.path() / "keys", ready = dir_.path() / "ready";
    // Raw mode: no line editing, no echo, every byte as it is made. Keys that came before it
    // would be edited by the line discipline (a DEL erases), so the terminal is ready only then.
    process_.emplace(std::vector<std::string>{"xterm", "-T", title, "-e", "sh", "-c",
                                              "stty raw -echo && : >'" + ready.string() +
                                                  "' && exec dd bs=1 status=none of='" +
                                                  keys.string() + "'"});
    if (!wait_until(
            [&] { return std::filesystem::exists(ready) && active_window_title() == title; },
            std::chrono::seconds(10))) {
        throw std::runtime_error("the terminal did not come up with the focus");
    }
}

Terminal::~Terminal() {
    process_.reset();
}

std::string Terminal::bytes() const {
    return read_file(dir_.path() / "keys");
}

std::string Terminal::bytes_once(std::size_t count, std::chrono::milliseconds timeout) const {
    std::string now;
    wait_until([&] { return (now = bytes()).size() >= count; }, timeout);
    return now;
}

std::string active_window_title() {
    const unsigned long window = active_window();
    if (window == 0) return {};
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return {};
    // The window may be gone by now.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The UTF-8 title where the window has one (a title past Latin-1, "Tavrel — pending", is
    // not plain text in WM_NAME), else WM_NAME.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* utf8 = nullptr;
    XGetWindowProperty(display.get(), window, XInternAtom(display.get(), "_NET_WM_NAME", False), 0,
                       1024, False, XInternAtom(display.get(), "UTF8_STRING", False), &type,
                       &format, &count, &left, &utf8);
    char* name = nullptr;
    if (!utf8) XFetchName(display.get(), window, &name);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned_utf8(utf8, XFree);
    const std::unique_ptr<char, decltype(&XFree)> owned(name, XFree);
    if (utf8) return {reinterpret_cast<const char*>(utf8), count};
    return name ? name : "";
}

}  // namespace tavrel::test

#include "support/terminal.hpp"

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/desktop.hpp"
#include "util/x_display.hpp"
// Last: Xlib's macros (None, Bool) break other headers.
#include <X11/Xlib.h>

namespace tavrel::test {

Terminal::Terminal(const std::string& title) {
    char dir[] = "/tmp/tavrel-terminal-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    const auto keys = dir_ / "keys", ready = dir_ / "ready";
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
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Terminal::bytes() const {
    std::ifstream in(dir_ / "keys", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
    // The UTF-8 title the toolkits set, else the legacy one (which cannot hold "—").
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* utf8 = nullptr;
    XGetWindowProperty(display.get(), window, XInternAtom(display.get(), "_NET_WM_NAME", False), 0,
                       1024, False, XInternAtom(display.get(), "UTF8_STRING", False), &type,
                       &format, &length, &after, &utf8);
    char* name = nullptr;
    if (!utf8) XFetchName(display.get(), window, &name);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    const std::unique_ptr<unsigned char, decltype(&XFree)> owned_utf8(utf8, XFree);
    const std::unique_ptr<char, decltype(&XFree)> owned(name, XFree);
    if (utf8) return std::string(reinterpret_cast<const char*>(utf8), length);
    return name ? name : "";
}

}  // namespace tavrel::test

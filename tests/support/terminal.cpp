#include "support/terminal.hpp"

#include <memory>
#include <stdexcept>

#include <boost/json.hpp>

#include "support/desktop.hpp"
#include "util/x_display.hpp"
// Last: Xlib's macros (None, Bool) break other headers.
#include <X11/Xlib.h>

namespace tavrel::test {

Terminal::Terminal(const std::string& title, Backend backend) {
    const auto keys = dir_.path() / "keys", ready = dir_.path() / "ready";
    // Raw mode: no line editing, no echo, every byte as it is made. Keys that came before it
    // would be edited by the line discipline (a DEL erases), so the terminal is ready only then.
    const std::string shell = "stty raw -echo && : >'" + ready.string() +
                              "' && exec dd bs=1 status=none of='" + keys.string() + "'";
    // foot refuses a locale that is not UTF-8, and wants a runtime folder.
    process_.emplace(backend == Backend::X11
                         ? std::vector<std::string>{"xterm", "-T", title, "-e", "sh", "-c", shell}
                         : std::vector<std::string>{"env", "LC_ALL=C.UTF-8",
                                                    "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                                    "foot", "--title", title, "sh", "-c", shell});
    if (!wait_until(
            [&] { return std::filesystem::exists(ready) && active_window_title(backend) == title; },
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

namespace {

// The name of the focused node under `node` of sway's tree, empty when none is.
std::string focused_name(const boost::json::value& node) {
    const auto* object = node.if_object();
    if (object == nullptr) return {};
    if (const auto* focused = object->if_contains("focused");
        focused != nullptr && focused->is_bool() && focused->get_bool()) {
        const auto* name = object->if_contains("name");
        return name != nullptr && name->is_string() ? std::string(name->get_string()) : "";
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto* list = object->if_contains(children);
        if (list == nullptr || !list->is_array()) continue;
        for (const auto& child : list->get_array()) {
            if (auto name = focused_name(child); !name.empty()) return name;
        }
    }
    return {};
}

std::string sway_focused_title() {
    boost::system::error_code error;
    const auto tree = boost::json::parse(output_of("swaymsg -t get_tree 2>/dev/null"), error);
    return error ? "" : focused_name(tree);
}

}  // namespace

std::string active_window_title(Backend backend) {
    if (backend == Backend::Wayland) return sway_focused_title();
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

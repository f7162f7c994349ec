/*
 * Puts an X display into the states the tests need: windows with chosen names, a chosen active
 * window, and selections held by real tools or by an owner that stays silent. The helpers use
 * connections or processes of their own, so the code under test meets them as other clients.
 * Property changes end with XSync, so another connection sees them once the call returns; the
 * waits for focus and for selection owners are bounded by x_timeout.
 */
#include "seam/fixtures.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/desktop.hpp"

namespace tavrel::test {
namespace {

constexpr auto x_timeout = std::chrono::seconds(5);

// Gives None when nobody owns the selection; SelectionOwner polls this to see its tool arrive and
// leave.
Window owner_of(const std::string& selection) {
    const Connection display = connect();
    return XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection.c_str(), False));
}

// Format 8 makes the element count a byte count, so NULs inside the text are stored as they are.
// The type is the caller's choice, which lets a test store a name under an unexpected type.
void set_text(Display* display, Window window, const char* property, const Text& text) {
    XChangeProperty(display, window, XInternAtom(display, property, False),
                    XInternAtom(display, text.type.c_str(), False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.bytes.data()),
                    static_cast<int>(text.bytes.size()));
}

}  // namespace

Connection connect() {
    Connection display(XOpenDisplay(nullptr));
    if (!display) throw std::runtime_error("cannot open the test display");
    return display;
}

TestWindow::TestWindow(const Properties& properties) : display_(connect()) {
    Display* d = display_.get();
    id_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    // An absent value leaves the property unset, while an empty one creates it with no bytes;
    // readers can tell these apart.
    if (properties.net_wm_name) set_text(d, id_, "_NET_WM_NAME", *properties.net_wm_name);
    if (properties.wm_name) set_text(d, id_, "WM_NAME", *properties.wm_name);
    if (properties.wm_class) set_text(d, id_, "WM_CLASS", {"STRING", *properties.wm_class});
    XSync(d, False);
}

void TestWindow::show_focused() {
    Display* d = display_.get();
    XWMHints hints{};
    // Tells the window manager that the window takes keyboard input, so that it can be given the
    // focus.
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, id_, &hints);
    XMapRaised(d, id_);
    XSync(d, False);
    if (!activate(id_, x_timeout)) throw std::runtime_error("the window did not get the focus");
}

// id_ keeps its value, so a test can go on asking about a window that no longer exists.
void TestWindow::destroy() {
    XDestroyWindow(display_.get(), id_);
    XSync(display_.get(), False);
}

void set_active_window(Window window) {
    const Connection display = connect();
    // Xlib reads format 32 data as an array of long, even where long has 64 bits.
    const long value = static_cast<long>(window);
    XChangeProperty(display.get(), DefaultRootWindow(display.get()),
                    XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display.get(), False);
}

SelectionOwner::SelectionOwner(Owner tool, const std::string& selection, const std::string& text)
    : selection_(selection) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/tavrel-selection-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    file_ = path;
    std::ofstream(file_, std::ios::binary) << text;
    const std::string lower = selection == "PRIMARY" ? "primary" : "clipboard";
    if (tool == Owner::Xclip) {
        // -quiet here and --nodetach below keep the tool in the foreground, so process_ is the
        // very process that holds the selection.
        process_.emplace(
            std::vector<std::string>{"xclip", "-quiet", "-selection", lower, "-i", file_});
    } else {
        ProcessOptions input;
        input.input_file = file_;
        process_.emplace(std::vector<std::string>{"xsel", "--nodetach", "--" + lower, "--input"},
                         input);
    }
    if (!wait_until([&] { return owner_of(selection_) != None; }, x_timeout)) {
        throw std::runtime_error("the selection owner did not start");
    }
}

SelectionOwner::~SelectionOwner() {
    process_.reset();
    // The next test must not meet this owner still registered with the server.
    wait_until([&] { return owner_of(selection_) == None; }, x_timeout);
    std::filesystem::remove(file_);
}

// Nothing reads events from display_, so requests for the selection stay unanswered while the
// object lives.
SilentOwner::SilentOwner(const std::string& selection) : display_(connect()) {
    Display* d = display_.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom atom = XInternAtom(d, selection.c_str(), False);
    XSetSelectionOwner(d, atom, window, CurrentTime);
    // XSetSelectionOwner does not report a refusal, so the owner is read back.
    if (XGetSelectionOwner(d, atom) != window)
        throw std::runtime_error("could not take " + selection);
}

}  // namespace tavrel::test

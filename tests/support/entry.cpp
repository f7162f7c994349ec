/*
 * Runs the entry program as a child and follows it through files in a temporary folder: the text
 * itself in one, and the window id, the focus and the button presses in others named after it. The
 * constructor returns only once the focus file is there, so a test can type at once.
 */
#include "support/entry.hpp"

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/desktop.hpp"

namespace tavrel::test {
namespace {

constexpr auto start_timeout = std::chrono::seconds(10);

}  // namespace

EntryWindow::EntryWindow(Backend backend, const std::string& title, bool input_method)
    : file_(dir_.path() / "text") {
    // No accessibility bus: the test desktop has no session bus for it.
    setenv("NO_AT_BRIDGE", "1", 1);
    // The file is created at the first focus and stays, so it tells that the entry has had the
    // focus, not that it still has it.
    const auto focused = [&] {
        return wait_until([&] { return std::filesystem::exists(file_.string() + ".focused"); },
                          start_timeout);
    };
    if (backend == Backend::Wayland) {
        // GTK opens no Wayland display without a runtime folder.
        std::vector<std::string> argv{"env", "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                      "ENTRY_WINDOW_TITLE=" + title};
        // GTK's own input method, which reads the keys and asks the compositor for nothing.
        if (!input_method) argv.emplace_back("GTK_IM_MODULE=gtk-im-context-simple");
        argv.insert(argv.end(), {TAVREL_ENTRY_WINDOW, file_.string(), "wayland"});
        // WAYLAND_DISPLAY has to be an absolute path here: a bare name would be looked up in the
        // runtime folder set above.
        process_.emplace(std::move(argv));
        if (!focused()) throw std::runtime_error("the entry window did not get the focus");
        return;
    }
    process_.emplace(std::vector<std::string>{"env", "ENTRY_WINDOW_TITLE=" + title,
                                              TAVREL_ENTRY_WINDOW, file_.string()});
    std::string xid;
    // Waiting for content, not just for the file, gives std::stoul digits to read.
    if (!wait_until([&] { return !(xid = read_file(file_.string() + ".xid")).empty(); },
                    start_timeout)) {
        throw std::runtime_error("the entry window did not appear");
    }
    if (!activate(std::stoul(xid), start_timeout) || !focused()) {
        throw std::runtime_error("the entry window did not get the focus");
    }
}

EntryWindow::~EntryWindow() {
    // The program writes into dir_, so it ends before the folder is removed.
    process_.reset();
}

std::string EntryWindow::text() const {
    return read_file(file_);
}

std::string EntryWindow::text_once(const std::string& expected,
                                   std::chrono::milliseconds timeout) const {
    std::string now;
    // The result is ignored on purpose: after a timeout the caller gets the last text read and can
    // show it.
    wait_until([&] { return (now = text()) == expected; }, timeout);
    return now;
}

std::vector<std::pair<int, int>> EntryWindow::presses() const {
    std::vector<std::pair<int, int>> presses;
    std::istringstream lines(read_file(file_.string() + ".presses"));
    for (int x = 0, y = 0; lines >> x >> y;) presses.emplace_back(x, y);
    return presses;
}

}  // namespace tavrel::test

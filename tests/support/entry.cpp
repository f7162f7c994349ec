/*
 * Starts the entry window as a separate process and follows it through files in a temporary
 * directory. The constructor returns only once the window is mapped, active and its entry focused,
 * so keys sent afterwards have a receiver. It needs a running window manager, because activate()
 * relies on one.
 */
#include "support/entry.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/desktop.hpp"

namespace tavrel::test {
namespace {

constexpr auto start_timeout = std::chrono::seconds(10);

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

EntryWindow::EntryWindow() {
    char dir[] = "/tmp/tavrel-entry-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    file_ = dir_ + "/text";
    // No accessibility bus: the test desktop has no session bus for it.
    setenv("NO_AT_BRIDGE", "1", 1);
    process_.emplace(std::vector<std::string>{TAVREL_ENTRY_WINDOW, file_});
    std::optional<std::string> xid;
    // An empty file counts as not written yet, since stoul below would throw on it.
    if (!wait_until([&] { return (xid = read_file(file_ + ".xid")) && !xid->empty(); },
                    start_timeout)) {
        throw std::runtime_error("the entry window did not appear");
    }
    // An active window does not yet prove that the entry has the focus, so its own sign is awaited
    // as well.
    if (!activate(std::stoul(*xid), start_timeout) ||
        !wait_until([&] { return std::filesystem::exists(file_ + ".focused"); }, start_timeout)) {
        throw std::runtime_error("the entry window did not get the focus");
    }
}

EntryWindow::~EntryWindow() {
    // The process writes into the directory, so it is ended before the files go.
    process_.reset();
    std::filesystem::remove_all(dir_);
}

std::string EntryWindow::text() const {
    return read_file(file_).value_or("");
}

std::string EntryWindow::text_once(const std::string& expected,
                                   std::chrono::milliseconds timeout) const {
    std::string now;
    // Keeps the latest reading, so after a timeout the caller can show what was really typed.
    wait_until([&] { return (now = text()) == expected; }, timeout);
    return now;
}

}  // namespace tavrel::test

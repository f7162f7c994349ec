// The focus context on a headless KWin: the active window through its window management, which
// KWin hands to this test program alone (it is trusted as the program would be by its desktop
// file), and the selection through data control.
#include "seam/plasma_windows.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "plasma-window-management-client.h"
#include "seam/data_control_owner.hpp"
#include "support/kwin.hpp"
#include "support/plasma_window.hpp"
#include "support/process.hpp"
#include "wayland/plasma_windows.hpp"

namespace tavrel::seam {

void PrintTo(const Focus& focus, std::ostream* out) {
    *out << "app \"" << focus.app << "\" title \"" << focus.title << '"';
}

namespace {

using namespace std::chrono_literals;

// seam::read_kwin, failing the test instead of hanging when it does not return.
Seam read_bounded() {
    auto reading = std::async(std::launch::async, read_kwin);
    if (reading.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "seam::read_kwin did not return";
        std::abort();
    }
    return reading.get();
}

// A native Wayland window with the app id and title a test gives it: a bare GTK window (foot,
// which the sway suite uses, never maps on KWin 5.27 here: it stops once KWin has described its
// output, which has no physical size).
test::Process native_window(const std::string& app, const std::string& title) {
    return test::Process({"env", "GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "/usr/bin/python3", "-c",
                          "import sys, gi\n"
                          "gi.require_version('Gtk', '3.0')\n"
                          "from gi.repository import GLib, Gtk\n"
                          "GLib.set_prgname(sys.argv[1])\n"
                          "Gtk.Window(title=sys.argv[2]).show_all()\n"
                          "Gtk.main()\n",
                          app, title});
}

class KwinSeamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto kwin = test::HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe")});
        ASSERT_TRUE(kwin) << kwin.error().chain();
        kwin_ = std::move(*kwin);
        // Where a session keeps it; GTK opens no Wayland display without it.
        setenv("XDG_RUNTIME_DIR", kwin_->folder().c_str(), 0);
    }
    static void TearDownTestSuite() { kwin_.reset(); }
    static inline std::unique_ptr<test::HeadlessKwin> kwin_;
};

TEST_F(KwinSeamTest, FocusIsTheActiveWindow) {
    auto connection = wayland::Connection::open();
    ASSERT_TRUE(connection) << connection.error().chain();
    {
        const auto windows = wayland::PlasmaWindows::bind(*connection);
        ASSERT_TRUE(windows);
        // What KWin 5.27 offers; uuids from 13 on.
        EXPECT_EQ(windows->version(), 16u);
    }
    const std::string notes_title = "draft — notes 日本";
    std::optional<test::Process> notes, mail;
    const struct {
        const char* what;
        std::function<void()> act;
        Focus expected;
    } steps[] = {
        {"no window at all", [] {}, {}},
        {"a terminal opens and takes the activation",
         [&] { notes.emplace(native_window("org.tavrel.Notes", notes_title)); },
         {notes_title, "org.tavrel.Notes"}},
        {"a second one opens",
         [&] { mail.emplace(native_window("org.tavrel.Mail", "Inbox (3)")); },
         {"Inbox (3)", "org.tavrel.Mail"}},
        {"the first is activated again",
         [&] {
             ASSERT_TRUE(test::set_window_state("org.tavrel.Notes",
                                                ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                                ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE));
         },
         {notes_title, "org.tavrel.Notes"}},
        {"the active one closes", [&] { notes.reset(); }, {"Inbox (3)", "org.tavrel.Mail"}},
        {"the last one closes", [&] { mail.reset(); }, {}},
    };
    for (const auto& step : steps) {
        step.act();
        // KWin activates a window shortly after it maps; the read that sees it is the answer.
        Focus seen;
        test::wait_until(
            [&] {
                seen = plasma_active_window(*connection);
                return seen == step.expected;
            },
            10s);
        EXPECT_EQ(seen, step.expected) << step.what;
    }
}

TEST_F(KwinSeamTest, ReadsTheActiveWindowAndTheSelectionTogether) {
    const test::Process notes = native_window("org.tavrel.Notes", "notes");
    const test::DataControlOwner owner(Selection::Primary,
                                       {{"text/plain;charset=utf-8", "chosen 日本"}});
    Seam seam;
    test::wait_until(
        [&] {
            seam = read_bounded();
            return !seam.app.empty();
        },
        10s);
    EXPECT_EQ(seam.app, "org.tavrel.Notes");
    EXPECT_EQ(seam.title, "notes");
    EXPECT_EQ(seam.clipboard, "chosen 日本");
}

}  // namespace
}  // namespace tavrel::seam

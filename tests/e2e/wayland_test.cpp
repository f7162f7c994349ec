// The whole product on a headless sway: the real program and the real local server, the vesk a
// layer surface, the talk key bound in sway's configuration to the program's --talk, typing and
// the focus context through wlroots' protocols.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/native_suite.hpp"
#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

class OnSway : public e2e::NativeSuite {
  protected:
    static void SetUpTestSuite() {
        start(e2e::SessionDesktop{.kind = e2e::SessionDesktop::Kind::Sway,
                                  .sway_config = "bindsym alt+d exec " TAVREL_PROGRAM " --dictate\n"
                                                 "bindsym alt+n exec " TAVREL_PROGRAM " --normal"});
    }
};

TEST_F(OnSway, StartsWithEveryCapabilityOnItsWaylandBackend) {
    const std::string all = test::read_file(session->dir() / "program.log");
    EXPECT_TRUE(
        all.contains("backends: vesk Wayland layer surface, keys commands the desktop "
                     "binds, typing Wayland virtual keyboard, focus wlroots foreign "
                     "toplevels, selection wlroots data control"))
        << all;
    EXPECT_TRUE(all.contains("this desktop gives programs no hotkeys")) << all;
}

// A turn from the key sway binds, with the focused window and the primary selection as its
// context: the reply reads the selection back, and the log names the window's app id.
TEST_F(OnSway, TheBoundTalkKeyStartsATurnWhoseContextIsTheFocusedWindowAndSelection) {
    const test::Process window(
        {"foot", "--app-id=tavrel-target", "--title=Wayland notes", "sh", "-c", "sleep 600"});
    ASSERT_TRUE(test::wait_until(
        [] {
            return session->sway().message("-t get_tree").contains("\"app_id\": \"tavrel-target\"");
        },
        10s));
    session->sway().message("'[app_id=\"tavrel-target\"] focus'");
    const test::Process selection({"wl-copy", "--primary", "--foreground", "the selected words"});
    std::this_thread::sleep_for(300ms);  // wl-copy owns the selection
    expect_selection_read_back("tavrel-target", 13);
}

// Dictation from the keys sway binds, typed into a native GTK entry through the program's own
// virtual keyboard; the talk key's second press ends it.
TEST_F(OnSway, DictationFromTheBoundKeysIsTypedIntoANativeEntry) {
    const test::EntryWindow entry(test::Backend::Wayland);
    log().skip();
    ASSERT_TRUE(session->keys("-M alt -k d -m alt"));
    ASSERT_TRUE(log().next("mode Dictate")) << log().rest();
    ASSERT_TRUE(session->press_talk()) << log().rest();
    ASSERT_TRUE(session->speak("the quick brown fox"));
    ASSERT_TRUE(session->keys("-M alt -k space -m alt"));
    EXPECT_TRUE(log().next("effect StopCapture")) << log().rest();
    EXPECT_EQ(entry.text_once("the quick brown fox"), "the quick brown fox") << log().rest();
    ASSERT_TRUE(session->keys("-M alt -k n -m alt"));
    EXPECT_TRUE(log().next("mode Normal")) << log().rest();
}

}  // namespace
}  // namespace tavrel

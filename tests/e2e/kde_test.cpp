// The whole product on a headless KWin (Plasma 5.27's compositor) with the desktop portal: the
// real program and the real local server, the vesk a layer surface, the keys the portal's
// global shortcuts (pressed through KWin's fake input), typing through the portal's remote
// desktop, the focused window from KWin's window list. KWin trusts the program as its package's
// desktop entry makes it do.
#include <linux/input-event-codes.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/native_suite.hpp"
#include "seam/data_control_owner.hpp"
#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

class OnKwin : public e2e::NativeSuite {
  protected:
    static void SetUpTestSuite() {
        start(e2e::SessionDesktop{.kind = e2e::SessionDesktop::Kind::Kwin});
    }
};

TEST_F(OnKwin, StartsWithEachCapabilityOnItsKdeBackend) {
    const std::string all = test::read_file(session->dir() / "program.log");
    EXPECT_TRUE(
        all.contains("backends: vesk Wayland layer surface, keys the desktop portal's "
                     "global shortcuts, typing the desktop portal's remote desktop, focus "
                     "KWin's window list, selection wlroots data control"))
        << all;
    EXPECT_TRUE(all.contains("keeping the activation with the window the user works in")) << all;
}

// A turn from the key the portal registered, with the focused native window and the primary
// selection as its context: the reply reads the selection back.
TEST_F(OnKwin, ThePortalsShortcutStartsATurnWhoseContextIsTheFocusedWindowAndSelection) {
    const test::EntryWindow window(test::Backend::Wayland, "Plasma notes");
    // wl-copy finds no primary selection on KWin: an owner of the test's own sets it, as a
    // clipboard manager would.
    const test::DataControlOwner selection(seam::Selection::Primary,
                                           {{"text/plain;charset=utf-8", "the selected words"}});
    expect_selection_read_back("entry_window", 12);
}

// Dictation from the portal's keys, typed through the portal into a native GTK entry; the talk
// key's second press ends it.
TEST_F(OnKwin, DictationFromThePortalsKeysIsTypedIntoANativeEntry) {
    const test::EntryWindow entry(test::Backend::Wayland);
    log().skip();
    ASSERT_TRUE(session->fake_input().tap({KEY_LEFTALT, KEY_D}));
    ASSERT_TRUE(log().next("mode Dictate")) << log().rest();
    ASSERT_TRUE(session->press_talk()) << log().rest();
    ASSERT_TRUE(session->speak("the quick brown fox"));
    ASSERT_TRUE(session->fake_input().tap({KEY_LEFTALT, KEY_SPACE}));
    EXPECT_TRUE(log().next("effect StopCapture")) << log().rest();
    EXPECT_EQ(entry.text_once("the quick brown fox"), "the quick brown fox") << log().rest();
    ASSERT_TRUE(session->fake_input().tap({KEY_LEFTALT, KEY_N}));
    EXPECT_TRUE(log().next("mode Normal")) << log().rest();
}

}  // namespace
}  // namespace tavrel

// The whole product on a headless KWin (Plasma 5.27's compositor) with the desktop portal: the
// real program and the real local server, the vesk a layer surface, the keys the portal's
// global shortcuts (pressed through KWin's fake input), typing through the portal's remote
// desktop, the focused window from KWin's window list. KWin trusts the program as its package's
// desktop entry makes it do. One run of the program serves every case, in order, as in the X11
// suite: the first case signs in, and a case run alone signs in first.
#include <linux/input-event-codes.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/session.hpp"
#include "seam/data_control_owner.hpp"
#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

class OnKwin : public testing::Test {
  protected:
    static inline std::unique_ptr<e2e::Session> session;

    static void SetUpTestSuite() {
        session = std::make_unique<e2e::Session>(
            TAVREL_E2E_ARTIFACTS, "{}", e2e::ProgramRun{},
            e2e::SessionDesktop{.kind = e2e::SessionDesktop::Kind::Kwin});
    }
    static void TearDownTestSuite() { session.reset(); }

    void SetUp() override {
        ASSERT_EQ(session->failure(), "");
        if (!signed_in) {
            signed_in = true;
            ASSERT_TRUE(session->sign_in()) << log().rest();
            ASSERT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
        }
    }

    static inline bool signed_in = false;
    e2e::Log& log() { return session->log(); }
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
    log().skip();
    ASSERT_TRUE(session->press_talk()) << log().rest();
    EXPECT_TRUE(log().next(R"(seam: app "entry_window" title 12 chars clipboard 18 chars)"))
        << log().rest();
    ASSERT_TRUE(session->speak("read the selection"));
    EXPECT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)", 30s)) << log().rest();
    EXPECT_TRUE(test::wait_until(
        [] {
            return test::read_file(session->dir() / "server" / "state.json")
                .contains("The selection says: the selected words");
        },
        5s))
        << test::read_file(session->dir() / "server" / "state.json");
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

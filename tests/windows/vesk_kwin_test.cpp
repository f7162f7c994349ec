// The vesk window on KWin, headless: a layer surface over a native window of the test's. KWin
// gives the activation, and with it the keyboard, to the vesk's surface when its disc is
// tapped; the program's keeper gives it back to the window below at once, so that what is typed
// next still lands there. The test program stands for the program: KWin trusts it, as the
// program's desktop file has it trust the program. Clicks and keys come from KWin's fake input,
// what reaches the screen from its screenshot interface. Screenshots stay under TAVREL_ARTIFACTS.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "app/state.hpp"
#include "plasma-window-management-client.h"
#include "seam/plasma_windows.hpp"
#include "support/entry.hpp"
#include "support/fake_input.hpp"
#include "support/kwin.hpp"
#include "support/main_loop.hpp"
#include "support/page_driver.hpp"
#include "support/plasma_window.hpp"
#include "windows/activation_keeper.hpp"
#include "windows/native_vesk.hpp"
#include "windows/vesk_pixels.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using windows::Sphere;

// The entry window's title, as KWin's window management reports it.
constexpr const char* entry_title = "typing test";

// One KWin, one receiving window and one fake input for the whole suite; the program's shell,
// vesk window and keeper anew for each case, as the program builds them.
class VeskOnKwin : public NativeVesk {
  protected:
    static void SetUpTestSuite() {
        auto kwin = HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe")});
        ASSERT_TRUE(kwin) << kwin.error().chain();
        kwin_ = kwin->release();
        // Where a session keeps it; GDK opens no Wayland display without it.
        setenv("XDG_RUNTIME_DIR", kwin_->folder().c_str(), 0);
        auto input = FakeInput::create();
        ASSERT_TRUE(input) << input.error().chain();
        input_ = input->release();
        entry_ = new EntryWindow(Backend::Wayland);
        // Over the whole output, as sway tiles it: the click beside the disc lands on it.
        ASSERT_TRUE(set_window_state(entry_title, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED,
                                     ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED));
        open_display();
    }
    static void TearDownTestSuite() {
        delete entry_;
        delete input_;
        delete kwin_;
        entry_ = nullptr;
        input_ = nullptr;
        kwin_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(kwin_ && entry_);
        // A case before may have left the activation elsewhere.
        ASSERT_TRUE(set_window_state(entry_title, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                     ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE));
        open_vesk("vesk_kwin_test");
        ASSERT_TRUE(spin_until([] { return active_title() == entry_title; }, 5s))
            << "the entry window is not active but " << active_title();
    }

    void TearDown() override { close_vesk(); }

    Result<void> take(const std::filesystem::path& png) override { return kwin_->screenshot(png); }
    void click(double x, double y) override { click_at(x, y); }

    // The title of the window KWin has active, read as the program's focus context reads it.
    static std::string active_title() {
        auto connection = wayland::Connection::open();
        return connection ? seam::plasma_active_window(*connection).title : "";
    }

    // A click of the fake pointer at a point of the output, then time for the clients to take
    // it.
    void click_at(double x, double y) {
        ASSERT_TRUE(input_->move_to(std::round(x), std::round(y)));
        spin_until([] { return false; }, 100ms);
        ASSERT_TRUE(input_->click());
        spin_until([] { return false; }, 300ms);
    }

    static inline HeadlessKwin* kwin_ = nullptr;
    static inline FakeInput* input_ = nullptr;
    static inline EntryWindow* entry_ = nullptr;
};

TEST_F(VeskOnKwin, FloatsOverTheWindowBelow) {
    ASSERT_TRUE(shows_vesk("kwin-idle"));
    auto shot = screenshot("kwin-idle");
    ASSERT_TRUE(shot);
    const Sphere at = body();
    // Beside the vesk the window below shows through, as it does far from it.
    const Rgb below = shot->at(100, 100);
    EXPECT_FALSE(near(below, idle_body, 20)) << text(below);
    EXPECT_EQ(shot->at(static_cast<int>(at.x - 3 * at.r), static_cast<int>(at.y)), below);
    EXPECT_EQ(shot->at(static_cast<int>(at.x), static_cast<int>(at.y - 3 * at.r)), below);
}

TEST_F(VeskOnKwin, ATapOnTheDiscLeavesTheKeyboardWithTheWindowBelow) {
    const windows::ActivationKeeper keeper(*shell_);
    ASSERT_TRUE(keeper.keeping());
    ASSERT_TRUE(shows_vesk("kwin-before-tap"));
    expect_tap_reaches_the_page_alone(*entry_);
    EXPECT_TRUE(spin_until([] { return active_title() == entry_title; }, 5s))
        << "the activation went to " << active_title();

    // What is typed after the tap reaches the window below.
    const std::string before = entry_->text();
    for (const unsigned key : {KEY_K, KEY_E, KEY_P, KEY_T}) ASSERT_TRUE(input_->tap({key}));
    EXPECT_EQ(entry_->text_once(before + "kept"), before + "kept");

    expect_click_beside_reaches(*entry_);
    EXPECT_EQ(active_title(), entry_title);
}

// An activation lost with no press on the vesk (a click on the empty desktop, a switch to an
// empty virtual desktop) stays as the user left it: only the vesk's own tap is undone.
TEST_F(VeskOnKwin, AnActivationLostElsewhereIsNotTakenBack) {
    const windows::ActivationKeeper keeper(*shell_);
    ASSERT_TRUE(keeper.keeping());
    ASSERT_TRUE(kwin_->run_script("workspace.activeClient = null;"));
    ASSERT_TRUE(spin_until([] { return active_title().empty(); }, 5s))
        << "KWin kept " << active_title() << " active";
    spin_until([] { return false; }, 1500ms);
    EXPECT_EQ(active_title(), "");
}

// Without the keeper, KWin gives the activation to the vesk's surface, which is no window of
// its window management, and the keys typed next never reach the window below.
TEST_F(VeskOnKwin, WithoutTheKeeperATapTakesTheKeyboard) {
    ASSERT_TRUE(shows_vesk("kwin-before-bare-tap"));
    const Sphere at = body();
    click_at(at.x, at.y);
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 5s));
    EXPECT_TRUE(spin_until([] { return active_title().empty(); }, 5s))
        << "the activation stayed with " << active_title();
    const std::string before = entry_->text();
    for (const unsigned key : {KEY_L, KEY_O, KEY_S, KEY_T}) ASSERT_TRUE(input_->tap({key}));
    EXPECT_EQ(entry_->text_once(before + "lost", 1s), before);
}

}  // namespace
}  // namespace tavrel::test

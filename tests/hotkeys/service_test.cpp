#include "hotkeys/service.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/display_fixture.hpp"
#include "support/held_key.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tavrel::hotkeys {
namespace {

using test::spin_until;

struct Seen {
    Hotkey hotkey;
    KeyEvent event;
    friend bool operator==(const Seen&, const Seen&) = default;
};

class HotkeyServiceTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        service.emplace([this](const Hotkey& h, KeyEvent e) { seen.push_back({h, e}); });
    }

    // Types keys with xdotool, a real client that we did not write, through XTEST.
    static void press(const char* keys) {
        const std::string command = std::string("xdotool ") + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::vector<Seen> seen;
    std::optional<HotkeyService> service;  // after GTK is up
};

TEST_F(HotkeyServiceTest, ReportsPressAndReleaseWhateverTheLockKeys) {
    const Hotkey talk{Mod1Mask, XK_space};
    const Hotkey dictate{Mod1Mask, XK_d};
    ASSERT_TRUE(service->add(talk).has_value());
    ASSERT_TRUE(service->add(dictate).has_value());

    press("key alt+space");
    ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<Seen>{{talk, KeyEvent::Pressed}, {talk, KeyEvent::Released}}));

    seen.clear();
    press("key Num_Lock key Caps_Lock key alt+d key Num_Lock key Caps_Lock");
    ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen,
              (std::vector<Seen>{{dictate, KeyEvent::Pressed}, {dictate, KeyEvent::Released}}));

    // Other combinations on the same key are not ours: only the talk key that follows them, as
    // a sentinel, is seen.
    seen.clear();
    press("key ctrl+space key alt+shift+space key alt+space");
    ASSERT_TRUE(spin_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<Seen>{{talk, KeyEvent::Pressed}, {talk, KeyEvent::Released}}));
}

TEST_F(HotkeyServiceTest, AKeyHeldDownIsOnePress) {
    const Hotkey talk{Mod1Mask, XK_space};
    ASSERT_TRUE(service->add(talk).has_value());
    // Released in the other order too: the modifier goes up first.
    // A second, plain press follows as a sentinel: nothing the held key made comes after it.
    press("keydown alt+space sleep 0.7 keyup alt keyup space key alt+space");
    ASSERT_TRUE(spin_until([&] { return seen.size() >= 4; }));
    EXPECT_EQ(seen, (std::vector<Seen>{{talk, KeyEvent::Pressed},
                                       {talk, KeyEvent::Released},
                                       {talk, KeyEvent::Pressed},
                                       {talk, KeyEvent::Released}}));
}

TEST_F(HotkeyServiceTest, ACombinationAnotherProgramHoldsFails) {
    auto other = std::make_optional<test::HeldKey>(XK_F9, Mod1Mask);

    const auto added = service->add(Hotkey{Mod1Mask, XK_F9});
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message(), "another program already holds this key combination");

    // Nothing of the failed attempt stays behind: once the other program lets go, it works.
    other.reset();
    EXPECT_TRUE(service->add(Hotkey{Mod1Mask, XK_F9}).has_value());
}

}  // namespace
}  // namespace tavrel::hotkeys

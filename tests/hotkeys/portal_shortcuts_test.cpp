#include "hotkeys/portal_shortcuts.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hotkeys.hpp"
#include "hotkeys/hotkey.hpp"
#include "support/fake_input.hpp"
#include "support/kwin.hpp"
#include "support/log_lines.hpp"
#include "support/main_loop.hpp"
#include "support/sway.hpp"

// Against the real KWin 5.27 and desktop portal with portal-kde, headless. KWin delivers the
// shortcuts with no window on its screen: the cases here map none. What a later portal does with
// BindShortcuts (a question to the user, which may never be answered) cannot run here.
namespace tavrel::hotkeys {
namespace {

struct Seen {
    std::string id;
    KeyEvent event;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.id << (s.event == KeyEvent::Pressed ? " pressed" : " released");
}

// A KWin that trusts this program with its fake input, the keys it types there, and what the
// portal's handler heard.
class PortalShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kwin = test::HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe")});
        ASSERT_TRUE(kwin) << kwin.error().chain();
        auto made = test::FakeInput::create();
        ASSERT_TRUE(made) << made.error().chain();
        input = std::move(*made);
    }

    Result<std::unique_ptr<PortalShortcuts>> start(std::vector<PortalShortcut> shortcuts) {
        return PortalShortcuts::start("test_keys", std::move(shortcuts),
                                      [this](std::string_view id, KeyEvent event) {
                                          seen.push_back({std::string(id), event});
                                      });
    }

    // Holds the keys down, then lets them go in the reverse order, waiting for the portal's
    // report of each half when `id` is given.
    void press_and_release(const std::vector<unsigned>& keys, const std::string& id) {
        const std::size_t before = seen.size();
        for (unsigned key : keys) ASSERT_TRUE(input->key(key, true));
        ASSERT_TRUE(test::spin_until([&] { return seen.size() > before; })) << id;
        EXPECT_EQ(seen.back(), (Seen{id, KeyEvent::Pressed}));
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            ASSERT_TRUE(input->key(*key, false));
        }
        ASSERT_TRUE(test::spin_until([&] { return seen.size() > before + 1; })) << id;
        EXPECT_EQ(seen.back(), (Seen{id, KeyEvent::Released}));
    }

    Result<std::unique_ptr<test::HeadlessKwin>> kwin = fail("not started");
    std::unique_ptr<test::FakeInput> input;
    std::vector<Seen> seen;
};

// The program's combinations as the portal takes them: each is pressed as typed, and reported
// under its id, press and release apart.
TEST_F(PortalShortcutsTest, ReportsThePressAndReleaseOfEachKeyUnderItsId) {
    EXPECT_TRUE(portal_offers_shortcuts());
    const struct {
        const char* id;
        const char* combination;
        const char* trigger;
        std::vector<unsigned> keys;
    } cases[] = {
        {"talk", "alt+space", "ALT+space", {KEY_LEFTALT, KEY_SPACE}},
        {"terminal", "ctrl+alt+t", "CTRL+ALT+t", {KEY_LEFTCTRL, KEY_LEFTALT, KEY_T}},
        {"reload", "super+shift+F5", "SHIFT+LOGO+F5", {KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_F5}},
        {"comma", "Alt+Comma", "ALT+comma", {KEY_LEFTALT, KEY_COMMA}},
    };
    std::vector<PortalShortcut> shortcuts;
    for (const auto& c : cases) {
        auto key = parse_hotkey(c.combination);
        ASSERT_TRUE(key) << c.combination;
        EXPECT_EQ(portal_trigger(*key), c.trigger);
        shortcuts.push_back({c.id, std::string("does ") + c.id, portal_trigger(*key)});
    }
    const test::LogLines log;
    auto portal = start(shortcuts);
    ASSERT_TRUE(portal) << portal.error().chain();
    // KDE 5.27 took them all with the session: nothing opens its settings.
    EXPECT_TRUE(log.with("asked the desktop to bind").empty()) << log.text();
    for (const auto& c : cases) press_and_release(c.keys, c.id);
}

// A key the session did not take (KDE refuses one without a description) is asked for with
// BindShortcuts; its answer reaches the log, and the keys work meanwhile.
TEST_F(PortalShortcutsTest, BindsWhatTheSessionDidNotTake) {
    const test::LogLines log;
    auto portal = start({{"talk", "talk", "ALT+space"}, {"blank", "", "ALT+b"}});
    ASSERT_TRUE(portal) << portal.error().chain();
    EXPECT_EQ(log.with("asked the desktop to bind").size(), 1u) << log.text();
    press_and_release({KEY_LEFTALT, KEY_SPACE}, "talk");
    ASSERT_TRUE(test::spin_until([&] { return !log.with("global shortcuts bound:").empty(); }))
        << log.text() << (*kwin)->logs();
    EXPECT_EQ(log.with("global shortcuts bound:")[0],
              "[info] global shortcuts bound: talk (Alt+Space)");
}

// The program's table: a key set "off" is not asked for, and its press reaches nothing.
TEST_F(PortalShortcutsTest, AKeySetOffIsNotRegistered) {
    setenv("TAVREL_RECORD_HOTKEY", "off", 1);
    auto shortcuts = app::portal_shortcuts(app::extra_hotkeys());
    unsetenv("TAVREL_RECORD_HOTKEY");
    ASSERT_TRUE(shortcuts) << shortcuts.error().chain();
    std::vector<std::string> ids;
    for (const PortalShortcut& s : *shortcuts) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"talk", "history", "dictate", "normal"}));
    auto portal = start(*shortcuts);
    ASSERT_TRUE(portal) << portal.error().chain();
    // Alt+R first: had it been registered, its report would come before Alt+N's.
    ASSERT_TRUE(input->tap({KEY_LEFTALT, KEY_R}));
    press_and_release({KEY_LEFTALT, KEY_N}, "normal");
    EXPECT_EQ(seen,
              (std::vector<Seen>{{"normal", KeyEvent::Pressed}, {"normal", KeyEvent::Released}}));
}

// A session bus with no desktop portal on it (sway's), and none at all: the probe says no, and
// a session fails in plain words.
TEST(PortalProbe, SaysNoWithoutTheShortcutsPortal) {
    auto sway = test::HeadlessSway::start();
    ASSERT_TRUE(sway) << sway.error().chain();
    const std::string sways = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (const std::string& bus : {sways, std::string("unix:path=/nonexistent/bus")}) {
        SCOPED_TRACE(bus);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        EXPECT_FALSE(portal_offers_shortcuts());
        auto portal = PortalShortcuts::start("test_keys", {{"talk", "talk", "ALT+space"}},
                                             [](std::string_view, KeyEvent) {});
        ASSERT_FALSE(portal);
        EXPECT_EQ(portal.error().message(), "opening the desktop's global shortcuts");
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", sways.c_str(), 1);
}

}  // namespace
}  // namespace tavrel::hotkeys

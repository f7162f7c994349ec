#include "typing/remote_desktop.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/entry.hpp"
#include "support/fake_input.hpp"
#include "support/files.hpp"
#include "support/kwin.hpp"
#include "typing/corrections.hpp"

namespace tavrel::typing {
namespace {

// What a keyboard reported, call by call.
struct Reports {
    std::vector<std::string> calls;
    MissingCharacters reporter() {
        return [this](std::string_view missing) { calls.emplace_back(missing); };
    }
};

// A session bus that offers no service at all, so no desktop portal: DBUS_SESSION_BUS_ADDRESS
// names it while it lives.
class BareSessionBus {
  public:
    BareSessionBus() {
        test::write_file(config_, R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config_.string(),
                                              "--nofork", "--print-address={fd}"});
        if (const char* now = getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = now;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->ready().c_str(), 1);
    }
    ~BareSessionBus() { setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1); }
    bool up() const { return !bus_->ready().empty(); }

  private:
    test::TempDir dir_{"bare-bus"};
    std::filesystem::path config_ = dir_.path() / "session.conf";
    std::optional<test::Child> bus_;
    std::string previous_;
};

// The two ways of typing, each with the other out of reach: KWin trusts a program with its fake
// input only if asked to, and a bare bus holds no portal.
enum class Way { Portal, FakeInput };

struct Desktop {
    std::unique_ptr<test::HeadlessKwin> kwin;
    std::unique_ptr<BareSessionBus> bare_bus;
};

// `user_keyboard`: the test's program is trusted with KWin's fake input for a keyboard of the
// user's, as it is anyway when it types through the fake input.
Desktop desktop_for(Way way, bool user_keyboard = false) {
    std::vector<std::filesystem::path> trusted;
    if (way == Way::FakeInput || user_keyboard) {
        trusted.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    }
    auto kwin = test::HeadlessKwin::start(trusted);
    if (!kwin) throw std::runtime_error(kwin.error().chain());
    Desktop desktop{std::move(*kwin), nullptr};
    if (way == Way::FakeInput) {
        desktop.bare_bus = std::make_unique<BareSessionBus>();
        if (!desktop.bare_bus->up()) throw std::runtime_error("the bare session bus did not start");
    }
    return desktop;
}

constexpr const char* dictated = "hello wörld é€日本";

TEST(KdeTyping, TypesTheLayoutsCharactersAndReportsTheRestEitherWay) {
    const struct {
        const char* what;
        const char* text;
        const char* shown;
        std::vector<std::string> reported;
    } cases[] = {
        {"capitals and signs", "Hello, World! 42", "Hello, World! 42", {}},
        // KWin's default layout, English (US), has € (with AltGr).
        {"characters outside the layout", dictated, "hello wrld €", {"ö é 日 本"}},
        {"nothing of the layout", "日本語日本", "", {"日 本 語"}},
    };
    for (const Way way : {Way::Portal, Way::FakeInput}) {
        const Desktop desktop = desktop_for(way);
        Reports reports;
        const Keyboard keyboard = remote_desktop(reports.reporter());
        for (const auto& c : cases) {
            reports.calls.clear();
            const test::EntryWindow entry(test::Backend::Wayland);
            const auto typed = keyboard.insert_text(c.text);
            ASSERT_TRUE(typed.has_value()) << typed.error().chain();
            EXPECT_EQ(reports.calls, c.reported) << c.what;
            // Typed after it, so that nothing typed in place of a character can hide behind.
            ASSERT_TRUE(keyboard.insert_text(".").has_value());
            const std::string shown = std::string(c.shown) + ".";
            EXPECT_EQ(entry.text_once(shown), shown) << c.what;
        }
    }
}

TEST(KdeTyping, RetypeKeepsTheCommonStartAndChangesTheRest) {
    const Desktop desktop = desktop_for(Way::Portal);
    Reports reports;
    const Keyboard keyboard = remote_desktop(reports.reporter());
    std::vector<test_cases::Correction> in_layout = test_cases::corrections();
    std::erase_if(in_layout, [](const test_cases::Correction& c) {
        return !std::ranges::all_of(std::string(c.typed) + c.to,
                                    [](char b) { return (b & 0x80) == 0; });
    });
    test_cases::expect_corrections(in_layout, keyboard, test::Backend::Wayland);

    // With characters the layout lacks, only what was typed of `from` is on screen to delete.
    const struct {
        const char* typed;
        const char* shown;
        const char* from;
        const char* to;
        const char* result;
        std::vector<std::string> reported;  // by the insertion, then by the correction
    } cases[] = {
        {"hello wörld", "hello wrld", "wörld", "world", "hello world", {"ö"}},
        {"café", "caf", "é", "e", "cafe", {"é"}},
        {"x日本語!", "x!", "本語!", "日?", "x?", {"日 本 語", "日"}},
    };
    for (const auto& c : cases) {
        reports.calls.clear();
        const test::EntryWindow entry(test::Backend::Wayland);
        ASSERT_TRUE(keyboard.insert_text(c.typed).has_value());
        ASSERT_EQ(entry.text_once(c.shown), c.shown);
        const auto retyped = keyboard.retype(c.from, c.to);
        ASSERT_TRUE(retyped.has_value()) << retyped.error().chain();
        EXPECT_EQ(entry.text_once(c.result), c.result) << c.typed;
        EXPECT_EQ(reports.calls, c.reported) << c.typed;
    }
}

// The modifiers the user holds while text is typed (the talk key's Alt, after the press that
// ended dictation) are the seat's, which KWin applies to every keyboard's keys: they must not
// turn the typed letters into shortcuts.
TEST(KdeTyping, TheUsersHeldModifiersStayOffTheTypedKeys) {
    for (const Way way : {Way::Portal, Way::FakeInput}) {
        const Desktop desktop = desktop_for(way, true);
        auto user = test::FakeInput::create();
        ASSERT_TRUE(user) << user.error().chain();
        Reports reports;
        const Keyboard keyboard = remote_desktop(reports.reporter());
        for (const unsigned held : {KEY_LEFTALT, KEY_RIGHTCTRL, KEY_LEFTMETA}) {
            const test::EntryWindow entry(test::Backend::Wayland);
            ASSERT_TRUE((*user)->key(held, true));
            const auto typed = keyboard.insert_text("fox");
            ASSERT_TRUE(typed.has_value()) << typed.error().chain();
            ASSERT_TRUE((*user)->key(held, false));
            ASSERT_TRUE(keyboard.insert_text(".").has_value());
            EXPECT_EQ(entry.text_once("fox."), "fox.") << "key " << held << ", way " << int(way);
        }
    }
}

// The portal's sessions end with its process; the keyboard starts one with the new process.
TEST(KdeTyping, TypesOnAfterThePortalRestarts) {
    const Desktop desktop = desktop_for(Way::Portal);
    Reports reports;
    const Keyboard keyboard = remote_desktop(reports.reporter());
    const test::EntryWindow entry(test::Backend::Wayland);
    ASSERT_TRUE(keyboard.insert_text("before").has_value());
    ASSERT_EQ(entry.text_once("before"), "before");
    desktop.kwin->stop_portal();
    ASSERT_TRUE(desktop.kwin->start_portal());
    const auto typed = keyboard.insert_text(" after");
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once("before after"), "before after");
}

}  // namespace
}  // namespace tavrel::typing

#include "typing/virtual_keyboard.hpp"

#include <linux/input-event-codes.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/entry.hpp"
#include "support/sway.hpp"
#include "support/terminal.hpp"
#include "support/user_keyboard.hpp"
#include "typing/corrections.hpp"
#include "util/utf8.hpp"

namespace tavrel::typing {
namespace {

// A headless sway with a keyboard of the user's on its seat, as a desktop has.
class VirtualKeyboardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto sway = test::HeadlessSway::start();
        ASSERT_TRUE(sway) << sway.error().chain();
        sway_ = std::move(*sway);
        plug_user_keyboard();
    }
    static void TearDownTestSuite() {
        user_.reset();
        sway_.reset();
    }
    static void plug_user_keyboard() {
        auto user = test::UserKeyboard::start();
        ASSERT_TRUE(user) << user.error().chain();
        user_ = std::move(*user);
    }
    static inline std::unique_ptr<test::HeadlessSway> sway_;
    static inline std::unique_ptr<test::UserKeyboard> user_;
};

constexpr const char* dictated = "hello wörld é€日本";

TEST_F(VirtualKeyboardTest, TypesAnyCharacterIntoNativeWindows) {
    const struct {
        const char* what;
        const char* text;
        std::string received;  // by the entry, or the bytes the terminal passes on
    } entry_cases[] =
        {
            {"entry", dictated, dictated},
            {"entry, upper case and signs", "Grüße, ½ €5! A-Z", "Grüße, ½ €5! A-Z"},
        },
      terminal_cases[] = {
          {"terminal", dictated, dictated},
          // Return makes a carriage return in a raw terminal.
          {"terminal, tab and newline", "a\tb\nc", "a\tb\rc"},
      };
    const Keyboard keyboard = virtual_keyboard();
    for (const auto& c : entry_cases) {
        const test::EntryWindow entry(test::Backend::Wayland);
        const auto typed = keyboard.insert_text(c.text);
        ASSERT_TRUE(typed.has_value()) << typed.error().chain();
        EXPECT_EQ(entry.text_once(c.received), c.received) << c.what;
    }
    for (const auto& c : terminal_cases) {
        const test::Terminal terminal("typing terminal", test::Backend::Wayland);
        const auto typed = keyboard.insert_text(c.text);
        ASSERT_TRUE(typed.has_value()) << typed.error().chain();
        EXPECT_EQ(terminal.bytes_once(c.received.size()), c.received) << c.what;
    }
}

// One keyboard for all: each correction may need characters its keymap lacks so far.
TEST_F(VirtualKeyboardTest, RetypeKeepsTheCommonStartAndChangesTheRest) {
    std::vector<test_cases::Correction> cases = test_cases::corrections();
    cases.push_back({"hello wörld", "wörld", "wörld é€日本", dictated});
    test_cases::expect_corrections(cases, virtual_keyboard(), test::Backend::Wayland);
}

// More distinct characters than one keymap has keys for.
TEST_F(VirtualKeyboardTest, TypesTextOfMoreCharactersThanAKeymapHolds) {
    std::string text;
    for (char32_t c = U'一'; c < U'一' + 300; ++c) utf8::append(text, c);
    const test::EntryWindow entry(test::Backend::Wayland);
    const auto typed = virtual_keyboard().insert_text(text);
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once(text), text);
}

// Each call here makes a keyboard of its own, whose first key is the one at risk.
TEST_F(VirtualKeyboardTest, TheFirstKeyOfANewKeyboardArrives) {
    const test::EntryWindow entry(test::Backend::Wayland);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        const auto typed = virtual_keyboard().insert_text("ab");
        ASSERT_TRUE(typed.has_value()) << typed.error().chain();
        expected += "ab";
        ASSERT_EQ(entry.text_once(expected), expected) << "call " << i;
    }
    // A seat without a keyboard gains one only with the program's.
    user_.reset();
    for (int i = 0; i < 3; ++i) {
        const auto typed = virtual_keyboard().insert_text("cd");
        ASSERT_TRUE(typed.has_value()) << typed.error().chain();
        expected += "cd";
        EXPECT_EQ(entry.text_once(expected), expected) << "call " << i << " on a bare seat";
    }
    plug_user_keyboard();
}

// The Alt the user holds on a keyboard of their own turns their keys into Meta keys (ESC x from
// the terminal), never the typed ones.
TEST_F(VirtualKeyboardTest, TheUsersHeldAltStaysOffTheTypedKeys) {
    const test::Terminal terminal("typing terminal", test::Backend::Wayland);
    ASSERT_TRUE(user_->alt(true).has_value());
    ASSERT_TRUE(user_->tap(KEY_X).has_value());
    ASSERT_EQ(terminal.bytes_once(2), "\x1bx");
    const Keyboard keyboard = virtual_keyboard();
    ASSERT_TRUE(keyboard.insert_text("hello").has_value());
    ASSERT_TRUE(keyboard.retype("o", "p").has_value());
    ASSERT_TRUE(user_->tap(KEY_X).has_value());
    ASSERT_TRUE(user_->alt(false).has_value());
    const std::string expected = "\x1bxhello\x7fp\x1bx";
    EXPECT_EQ(terminal.bytes_once(expected.size()), expected);
}

// The compositor goes away and another comes: the next call reaches the new one.
TEST_F(VirtualKeyboardTest, AKeyboardOutlivesItsCompositor) {
    const Keyboard keyboard = virtual_keyboard();
    {
        const test::EntryWindow entry(test::Backend::Wayland);
        ASSERT_TRUE(keyboard.insert_text("one").has_value());
        ASSERT_EQ(entry.text_once("one"), "one");
    }
    TearDownTestSuite();
    const auto gone = keyboard.insert_text("lost");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().chain(),
              "connecting to the Wayland compositor: WAYLAND_DISPLAY is not set");
    SetUpTestSuite();
    const test::EntryWindow entry(test::Backend::Wayland);
    const auto typed = keyboard.insert_text("two");
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once("two"), "two");
}

TEST(VirtualKeyboard, SaysWhyItCannotType) {
    const struct {
        const char* display;
        const char* error;
    } cases[] = {
        {"", "connecting to the Wayland compositor: WAYLAND_DISPLAY is not set"},
        {"/nonexistent/wayland-9",
         "connecting to the Wayland compositor: cannot reach /nonexistent/wayland-9"},
    };
    for (const auto& c : cases) {
        setenv("WAYLAND_DISPLAY", c.display, 1);
        const Keyboard keyboard = virtual_keyboard();
        const auto inserted = keyboard.insert_text("x");
        ASSERT_FALSE(inserted.has_value());
        EXPECT_EQ(inserted.error().chain(), c.error);
        const auto retyped = keyboard.retype("x", "y");
        ASSERT_FALSE(retyped.has_value());
        EXPECT_EQ(retyped.error().chain(), c.error);
    }
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace tavrel::typing

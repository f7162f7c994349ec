#include "typing/keyboard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "support/desktop.hpp"
#include "support/entry.hpp"
#include "support/held_key.hpp"
#include "support/terminal.hpp"
#include "typing/corrections.hpp"

namespace tavrel::typing {
namespace {

class KeyboardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = std::make_unique<test::Desktop>(); }
    static void TearDownTestSuite() { desktop_.reset(); }
    static inline std::unique_ptr<test::Desktop> desktop_;
};

// Presses or releases a key as the user's keyboard would, through XTEST.
void press(KeySym key, bool down) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

TEST_F(KeyboardTest, TypesEveryCharacterExactly) {
    const test::EntryWindow entry;
    std::string expected;
    for (const char* text : {"hello", "é", "€", "日本語", " Grüße, ½ €5!"}) {
        ASSERT_TRUE(typing::insert_text(text).has_value()) << text;
        expected += text;
        EXPECT_EQ(entry.text_once(expected), expected) << text;
    }
}

// The program may run under a locale that is not UTF-8 (LANG unset is the C locale).
TEST_F(KeyboardTest, TypesUtf8WhateverTheLocale) {
    const test::EntryWindow entry;
    const char* saved = getenv("LC_ALL");
    const std::optional<std::string> lc_all =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("LC_ALL", "C", 1);
    const auto typed = typing::insert_text("é€日本語");
    if (lc_all) {
        setenv("LC_ALL", lc_all->c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once("é€日本語"), "é€日本語");
}

TEST_F(KeyboardTest, RetypeKeepsTheCommonStartAndChangesTheRest) {
    test_cases::expect_corrections(test_cases::corrections(), libxdo(), test::Backend::X11);
}

TEST_F(KeyboardTest, AHeldAltDoesNotTurnTypingIntoShortcuts) {
    const test::EntryWindow entry;
    press(XK_Alt_L, true);
    ASSERT_TRUE(typing::insert_text("hello").has_value());
    EXPECT_EQ(entry.text_once("hello"), "hello");
    press(XK_Alt_L, true);
    ASSERT_TRUE(typing::retype("hello", "help").has_value());
    EXPECT_EQ(entry.text_once("help"), "help");
    press(XK_Alt_L, false);
}

// A hotkey pressed while text is typed (the talk key, to end a dictation): its grab would take
// the typed keys, and its Alt would turn them into shortcuts. Typing waits for the keys to go up.
TEST_F(KeyboardTest, TypingWaitsWhileTheUserPressesAHotkey) {
    const test::EntryWindow entry;
    const test::HeldKey hotkey(XK_space, Mod1Mask);
    press(XK_Alt_L, true);
    press(XK_space, true);
    std::thread user([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(XK_space, false);
        press(XK_Alt_L, false);
    });
    const auto typed = typing::insert_text("hello");
    user.join();
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once("hello"), "hello");
}

// The user taps Alt (the talk key's, to end a dictation) at random moments, from a connection of
// its own, until `done` or 60 taps. Each tap is far shorter than typing's patience with a key
// held down, so every typed key waits for it.
void tap_alt_until(const std::atomic<bool>& done) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> pause_us(500, 12'000);
    for (int i = 0; i < 60 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// A key set off in the instant the user's Alt goes down would carry it: a terminal reads
// Meta+Backspace (0xFF from xterm) or Meta+x. No typed key may carry a key the user holds.
TEST_F(KeyboardTest, NoTypedKeyCarriesAnAltTheUserPressesMeanwhile) {
    constexpr std::size_t count = 150;
    const std::string xs(count, 'x');
    const struct {
        const char* what;
        std::function<Result<void>()> type;
        std::string bytes;
    } cases[] = {
        {"Backspace", [&] { return typing::retype(xs, ""); }, std::string(count, '\x7f')},
        {"text", [&] { return typing::insert_text(xs); }, xs},
    };
    for (const auto& c : cases) {
        const test::Terminal terminal;
        std::atomic<bool> done = false;
        std::thread user([&] { tap_alt_until(done); });
        const auto typed = c.type();
        done = true;
        user.join();
        ASSERT_TRUE(typed.has_value()) << typed.error().chain();
        EXPECT_EQ(terminal.bytes_once(count), c.bytes) << c.what;
    }
}

// A key stuck down (or held on purpose) is waited for a while, then typed through.
TEST_F(KeyboardTest, AKeyStuckDownDoesNotStopTyping) {
    const test::EntryWindow entry;
    press(XK_F12, true);
    const auto typed = typing::insert_text("hello world");
    press(XK_F12, false);
    ASSERT_TRUE(typed.has_value()) << typed.error().chain();
    EXPECT_EQ(entry.text_once("hello world"), "hello world");
}

TEST_F(KeyboardTest, TheWorkerTypesAndCorrectsIntoTheFocusedEntry) {
    const test::EntryWindow entry;
    auto worker = typing::start(typing::libxdo());
    {
        const typing::Sender sender = std::move(worker.sender);
        sender.send({Typing::Insert{"hello wrld"}});
        sender.send({Typing::Replace{"wrld", "world"}});
    }
    worker.thread.join();
    EXPECT_EQ(entry.text_once("hello world"), "hello world");
}

TEST(Keyboard, WithoutADisplayBothFail) {
    const char* saved = getenv("DISPLAY");
    const std::optional<std::string> display =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* display;
        const char* error;
    } cases[] = {
        {nullptr, "connecting to the keyboard synthesizer: no X display is set"},
        {":4095", "connecting to the keyboard synthesizer: cannot open display :4095"},
    };
    for (const auto& c : cases) {
        if (c.display) {
            setenv("DISPLAY", c.display, 1);
        } else {
            unsetenv("DISPLAY");
        }
        const auto inserted = typing::insert_text("x");
        ASSERT_FALSE(inserted.has_value());
        EXPECT_EQ(inserted.error().chain(), c.error);
        const auto retyped = typing::retype("x", "y");
        ASSERT_FALSE(retyped.has_value());
        EXPECT_EQ(retyped.error().chain(), c.error);
    }
    if (display) setenv("DISPLAY", display->c_str(), 1);
}

}  // namespace
}  // namespace tavrel::typing

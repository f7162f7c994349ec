/*
 * Checks parse_hotkey against two tables: text that must give a modifier mask with an X keysym,
 * and text that must be refused with an exact message. Letter case does not matter, and a key may
 * stand without a modifier.
 */
#include "hotkeys/hotkey.hpp"

#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/X.h>
#include <X11/keysym.h>

namespace tavrel::hotkeys {
namespace {

TEST(ParseHotkey, ReadsModifiersAndAKeyInAnyCase) {
    const struct {
        const char* text;
        unsigned modifiers;
        unsigned long keysym;
    } cases[] = {
        {"alt+space", Mod1Mask, XK_space},
        {"Alt+Shift+SPACE", Mod1Mask | ShiftMask, XK_space},
        {"ctrl+f5", ControlMask, XK_F5},
        {"control+alt+Return", ControlMask | Mod1Mask, XK_Return},
        {"super+a", Mod4Mask, XK_a},
        {"alt+d", Mod1Mask, XK_d},
        {"f12", 0, XK_F12},
        {"shift+shift+enter", ShiftMask, XK_Return},
    };
    // In the last row Shift is named twice and the mask still holds ShiftMask once, so a repeated
    // modifier is accepted. "enter" and "Return" both mean XK_Return.
    for (const auto& c : cases) {
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_TRUE(hotkey.has_value()) << c.text << ": " << hotkey.error().chain();
        EXPECT_EQ(*hotkey, (Hotkey{c.modifiers, c.keysym})) << c.text;
    }
}

TEST(ParseHotkey, SaysWhatIsWrong) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", R"(empty part in "")"},
        {"alt+", R"(empty part in "alt+")"},
        {"+space", R"(empty part in "+space")"},
        {"hyper+x", R"(unknown modifier "hyper")"},
        {"alt+space+x", R"(unknown modifier "space")"},
        {"alt+nosuchkey", R"(unknown key "nosuchkey")"},
    };
    // Only the last part is read as the key: in "alt+space+x" that is "x", so "space" is looked up
    // as a modifier and refused.
    for (const auto& c : cases) {
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_FALSE(hotkey.has_value()) << c.text;
        EXPECT_EQ(hotkey.error().message(), c.error);
    }
}

}  // namespace
}  // namespace tavrel::hotkeys

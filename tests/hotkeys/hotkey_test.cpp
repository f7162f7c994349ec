/*
 * Checks how hotkeys are read and written: text such as "alt+space" becomes X11 modifier bits with
 * a keysym, bad text becomes an error that quotes the offending part, and a parsed hotkey turned
 * into an accelerator string is read back by GTK as the same key. Each test walks a table and puts
 * the case's text in the failure message.
 */
#include "hotkeys/hotkey.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/X.h>
#include <X11/keysym.h>

namespace tavrel::hotkeys {
namespace {

// A modifier named twice sets its bit once, so "shift+shift+enter" gives plain ShiftMask; "enter"
// is another name for XK_Return.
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
    for (const auto& c : cases) {
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_TRUE(hotkey.has_value()) << c.text << ": " << hotkey.error().chain();
        EXPECT_EQ(*hotkey, (Hotkey{c.modifiers, c.keysym})) << c.text;
    }
}

// The last part is taken as the key and those before it as modifiers, which is why "alt+space+x"
// reports "space" as an unknown modifier.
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
    for (const auto& c : cases) {
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_FALSE(hotkey.has_value()) << c.text;
        EXPECT_EQ(hotkey.error().message(), c.error);
    }
}

// What the GNOME Shell binds: GTK's own parser of accelerators, whose syntax the Shell shares,
// reads back the key and the modifiers.
TEST(Accelerator, IsWhatGtkReadsBackAsTheSameKey) {
    const struct {
        const char* text;
        const char* accelerator;
        unsigned modifiers;  // as GTK reads them
    } cases[] = {
        {"alt+space", "<Alt>space", GDK_MOD1_MASK},
        {"Alt+Shift+SPACE", "<Alt><Shift>space", GDK_MOD1_MASK | GDK_SHIFT_MASK},
        {"ctrl+alt+t", "<Control><Alt>t", GDK_CONTROL_MASK | GDK_MOD1_MASK},
        {"super+f5", "<Super>F5", GDK_SUPER_MASK},
        {"control+Return", "<Control>Return", GDK_CONTROL_MASK},
        {"f12", "F12", 0},
    };
    for (const auto& c : cases) {
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_TRUE(hotkey.has_value()) << c.text;
        EXPECT_EQ(accelerator(*hotkey), c.accelerator) << c.text;
        guint key = 0;
        GdkModifierType modifiers{};
        // GTK sets the key to 0 when it cannot parse, so a refused accelerator fails the next
        // comparison.
        gtk_accelerator_parse(accelerator(*hotkey).c_str(), &key, &modifiers);
        EXPECT_EQ(key, hotkey->keysym) << c.text;
        // For Super GTK gives GDK_SUPER_MASK while parse_hotkey gives Mod4Mask, so the expected
        // bits come from the table.
        EXPECT_EQ(static_cast<unsigned>(modifiers), c.modifiers) << c.text;
    }
}

}  // namespace
}  // namespace tavrel::hotkeys

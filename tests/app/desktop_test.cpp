#include "app/desktop.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hotkeys.hpp"

namespace tavrel::app {
namespace {

using D = Desktop;

// Each capability follows the protocol it needs, whatever else the compositor offers.
TEST(Desktop, EachCapabilityTakesTheBackendItsProtocolAllows) {
    const std::vector<std::string> sway{
        "wl_seat", "zwlr_layer_shell_v1", "zwp_virtual_keyboard_manager_v1",
        "zwlr_foreign_toplevel_manager_v1", "zwlr_data_control_manager_v1"};
    // What KWin 5.27 offers a program its desktop entry names, and one it does not.
    const std::vector<std::string> kwin_untrusted{"wl_seat", "zwlr_layer_shell_v1",
                                                  "zwlr_data_control_manager_v1"};
    std::vector<std::string> kwin = kwin_untrusted;
    kwin.insert(kwin.end(), {"org_kde_kwin_fake_input", "org_kde_plasma_window_management"});
    // What mutter 43 offers: no layer shell, no virtual keyboard, no data control.
    const std::vector<std::string> gnome{"wl_seat", "xdg_wm_base", "zwp_text_input_manager_v3",
                                         "gtk_shell1"};
    const struct {
        const char* name;
        Offers offers;
        Desktop desktop;
    } cases[] = {
        {"an X11 session", {}, {}},
        {"wlroots",
         {sway},
         {D::Vesk::LayerSurface, D::Keys::BoundCommands, D::Typing::VirtualKeyboard,
          D::Focus::ForeignToplevel, D::Selection::DataControl}},
        {"KWin, trusted, with the portal",
         {kwin, true},
         {D::Vesk::LayerSurface, D::Keys::PortalShortcuts, D::Typing::LayoutKeys,
          D::Focus::PlasmaWindows, D::Selection::DataControl}},
        {"KWin, untrusted, without the portal",
         {kwin_untrusted, false},
         {D::Vesk::LayerSurface, D::Keys::BoundCommands, D::Typing::LayoutKeys, D::Focus::X11,
          D::Selection::DataControl}},
        {"a compositor without layer shell (GNOME)", {{"wl_seat", "xdg_wm_base"}, true}, {}},
        {"GNOME with the program's Shell extension",
         {gnome, false, true, true},
         {D::Vesk::ShellOverlay, D::Keys::ShellExtension, D::Typing::ShellExtension,
          D::Focus::ShellExtension, D::Selection::ShellExtension}},
        // Where the extension has gone, the vesk falls back to XWayland, and the user is told.
        {"GNOME without it",
         {gnome, false, true, false},
         {D::Vesk::X11Window, D::Keys::X11Grabs, D::Typing::Xtest, D::Focus::X11, D::Selection::X11,
          true}},
        // Layer shell serves better than a Shell extension left over from another session.
        {"wlroots with the extension's name owned",
         {sway, false, true, true},
         {D::Vesk::LayerSurface, D::Keys::BoundCommands, D::Typing::VirtualKeyboard,
          D::Focus::ForeignToplevel, D::Selection::DataControl}},
        {"a virtual keyboard but no layer shell",
         {{"zwp_virtual_keyboard_manager_v1"}},
         {D::Vesk::X11Window, D::Keys::X11Grabs, D::Typing::VirtualKeyboard, D::Focus::X11,
          D::Selection::X11}},
    };
    for (const auto& c : cases) {
        const Desktop chosen = choose_desktop(c.offers);
        EXPECT_EQ(chosen, c.desktop) << c.name << ": " << describe(chosen);
    }
    EXPECT_STREQ(gdk_backend(choose_desktop({sway})), "wayland");
    EXPECT_STREQ(gdk_backend(Desktop{}), "x11");
    const Desktop with_extension = choose_desktop({gnome, false, true, true});
    EXPECT_STREQ(gdk_backend(with_extension), "wayland");
    EXPECT_EQ(describe(with_extension),
              "backends: vesk Wayland window the GNOME Shell extension keeps above, keys the "
              "GNOME Shell extension, typing the GNOME Shell extension, focus the GNOME Shell "
              "extension, selection the GNOME Shell extension");
}

// What the user is asked to bind: every key that is set, as set, to the action of its effect.
TEST(Desktop, TheBindingsNameEachKeyThatIsSetAndItsCommand) {
    ExtraHotkeys extra = extra_hotkeys();
    extra.record.reset();  // off
    const std::vector<KeyBinding> bindings = key_bindings(extra, "/usr/bin/tavrel");
    std::vector<std::string> written;
    for (const KeyBinding& b : bindings) written.push_back(b.keys + " → " + b.command);
    EXPECT_EQ(written, (std::vector<std::string>{"alt+space → /usr/bin/tavrel --talk",
                                                 "alt+shift+space → /usr/bin/tavrel --history",
                                                 "alt+d → /usr/bin/tavrel --dictate",
                                                 "alt+n → /usr/bin/tavrel --normal"}));
}

}  // namespace
}  // namespace tavrel::app

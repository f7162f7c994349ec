#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seam/record.hpp"
#include "shell_extension/client.hpp"
#include "typing/typing.hpp"

// Which backend serves each of the program's desktop capabilities, chosen once at start from
// what the session's compositor offers: its protocol globals, never its name, and on a compositor
// without layer shell the program's GNOME Shell extension, which serves every capability. An X11
// session, or a capability nothing offers, keeps the X11 backend (under XWayland there).
namespace tavrel::app {

struct Desktop {
    // The vesk's window and its input region: an override-redirect X11 window; a layer surface;
    // a plain Wayland toplevel that the Shell extension keeps above the others.
    enum class Vesk { X11Window, LayerSurface, ShellOverlay } vesk = Vesk::X11Window;
    // The talk key and the extra keys: grabbed on X11; registered with the desktop portal's
    // global shortcuts; or bound by the user to the commands the program answers on the session
    // bus where no program may register keys; or bound by the Shell extension.
    enum class Keys {
        X11Grabs,
        PortalShortcuts,
        BoundCommands,
        ShellExtension
    } keys = Keys::X11Grabs;
    // XTEST; a virtual keyboard of the program's own keymap (wlroots); the keys of the user's
    // layout through the portal's remote desktop or KWin's fake input (KDE); the Shell
    // extension's input method or virtual keyboard (GNOME).
    enum class Typing { Xtest, VirtualKeyboard, LayoutKeys, ShellExtension } typing = Typing::Xtest;
    enum class Focus { X11, ForeignToplevel, PlasmaWindows, ShellExtension } focus = Focus::X11;
    enum class Selection { X11, DataControl, ShellExtension } selection = Selection::X11;
    // GNOME's Wayland session without the program's extension enabled: the program runs under
    // XWayland, and tells the user how to enable it.
    bool shell_extension_off = false;

    friend bool operator==(const Desktop&, const Desktop&) = default;
};

// What a session offers: its compositor's protocol globals (none: an X11 session), whether
// the desktop portal takes global shortcuts (asked only where there is layer shell), and where
// there is none, whether the GNOME Shell and the program's extension of it are on the session
// bus.
struct Offers {
    std::vector<std::string> globals;
    bool portal_shortcuts = false;
    bool gnome_shell = false;
    bool shell_extension = false;
};

// The program's GNOME Shell extension's service (data/gnome-shell/interface.xml).
shell_extension::Service shell_extension_service();

// What the user is told, once, on GNOME's Wayland session without the extension.
inline constexpr std::string_view shell_extension_off_notice =
    "Tavrel's GNOME Shell extension is off: run gnome-extensions enable tavrel@tavrel.example, "
    "then log out and in";

// The backends for what a session offers.
Desktop choose_desktop(const Offers& offers);
// The backends for this session: the compositor WAYLAND_DISPLAY names is asked for its globals,
// the desktop portal for its global shortcuts, the session bus for the Shell and its extension;
// X11 throughout when there is no compositor or it cannot be reached.
Desktop probe_desktop();

// The log's line: "backends: vesk …, keys …, typing …, focus …, selection …".
std::string describe(const Desktop& desktop);

// What GDK is allowed to open: "wayland" for a layer surface or the Shell's overlay, else "x11".
const char* gdk_backend(const Desktop& desktop);

// How dictated text is typed, and how the focus context is read, on this desktop. `left_out`
// hears of the characters a keyboard of the user's layout could not type.
typing::Keyboard keyboard(const Desktop& desktop,
                          std::function<void(std::string_view characters)> left_out);
std::function<seam::Seam()> seam_reader(const Desktop& desktop);

}  // namespace tavrel::app

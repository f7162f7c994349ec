#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seam/record.hpp"
#include "typing/typing.hpp"

// Which backend serves each of the program's desktop capabilities, chosen once at start from
// what the session's compositor offers: its protocol globals, never its name. An X11 session, or
// a capability the compositor does not offer, keeps the X11 backend (under XWayland there).
namespace tavrel::app {

struct Desktop {
    // The vesk's window and its input region.
    enum class Vesk { X11Window, LayerSurface } vesk = Vesk::X11Window;
    // The talk key and the extra keys: grabbed on X11; registered with the desktop portal's
    // global shortcuts; or bound by the user to the commands the program answers on the session
    // bus where no program may register keys.
    enum class Keys { X11Grabs, PortalShortcuts, BoundCommands } keys = Keys::X11Grabs;
    // XTEST; a virtual keyboard of the program's own keymap (wlroots); the keys of the user's
    // layout through the portal's remote desktop or KWin's fake input (KDE).
    enum class Typing { Xtest, VirtualKeyboard, LayoutKeys } typing = Typing::Xtest;
    enum class Focus { X11, ForeignToplevel, PlasmaWindows } focus = Focus::X11;
    enum class Selection { X11, DataControl } selection = Selection::X11;

    friend bool operator==(const Desktop&, const Desktop&) = default;
};

// What a session offers: its compositor's protocol globals (none: an X11 session), and whether
// the desktop portal takes global shortcuts (asked only where the program's windows are
// Wayland's).
struct Offers {
    std::vector<std::string> globals;
    bool portal_shortcuts = false;
};

// The backends for what a session offers.
Desktop choose_desktop(const Offers& offers);
// The backends for this session: the compositor WAYLAND_DISPLAY names is asked for its globals,
// and the desktop portal for its global shortcuts; X11 throughout when there is no compositor
// or it cannot be reached.
Desktop probe_desktop();

// The log's line: "backends: vesk …, keys …, typing …, focus …, selection …".
std::string describe(const Desktop& desktop);

// What GDK is allowed to open: "wayland" for a layer surface, else "x11".
const char* gdk_backend(const Desktop& desktop);

// How dictated text is typed, and how the focus context is read, on this desktop. `left_out`
// hears of the characters a keyboard of the user's layout could not type.
typing::Keyboard keyboard(const Desktop& desktop,
                          std::function<void(std::string_view characters)> left_out);
std::function<seam::Seam()> seam_reader(const Desktop& desktop);

}  // namespace tavrel::app

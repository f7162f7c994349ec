#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "seam/record.hpp"
#include "typing/typing.hpp"

// Which backend serves each of the program's desktop capabilities, chosen once at start from
// what the session's compositor offers: its protocol globals, never its name. An X11 session, or
// a capability the compositor does not offer, keeps the X11 backend (under XWayland there).
namespace tavrel::app {

struct Desktop {
    // The vesk's window and its input region.
    enum class Vesk { X11Window, LayerSurface } vesk = Vesk::X11Window;
    // The talk key and the extra keys: grabbed on X11, or bound by the user to the commands the
    // program answers on the session bus where no program may register keys.
    enum class Keys { X11Grabs, BoundCommands } keys = Keys::X11Grabs;
    enum class Typing { Xtest, VirtualKeyboard } typing = Typing::Xtest;
    enum class Focus { X11, ForeignToplevel } focus = Focus::X11;
    enum class Selection { X11, DataControl } selection = Selection::X11;

    friend bool operator==(const Desktop&, const Desktop&) = default;
};

// The backends for a compositor offering `globals` (none: an X11 session).
Desktop choose_desktop(std::span<const std::string> globals);
// The backends for this session: the compositor WAYLAND_DISPLAY names is asked for its globals;
// X11 throughout when there is none or it cannot be reached.
Desktop probe_desktop();

// The log's line: "backends: vesk …, keys …, typing …, focus …, selection …".
std::string describe(const Desktop& desktop);

// What GDK is allowed to open: "wayland" for a layer surface, else "x11".
const char* gdk_backend(const Desktop& desktop);

// How dictated text is typed, and how the focus context is read, on this desktop.
typing::Keyboard keyboard(const Desktop& desktop);
std::function<seam::Seam()> seam_reader(const Desktop& desktop);

}  // namespace tavrel::app

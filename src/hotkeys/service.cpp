/*
 * Registers key combinations with the X server and turns the resulting root-window key events into
 * calls of one handler. The constructor works out the lock-key variants and installs a GDK event
 * filter; `add` then grabs each combination once per variant and records it. The filter passes
 * matching events to `on_key`, which looks them up among the recorded grabs and remembers the held
 * key, so that a release can be paired with its press.
 */
#include "hotkeys/service.hpp"

#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavrel::hotkeys {
namespace {

Display* x_display() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The modifier bit NumLock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    // The map has eight rows, one per modifier bit, so a match in row 4 gives 1 << 4 = 16,
    // Mod2Mask. Unused slots hold keycode 0, so a keyboard without NumLock must skip the search,
    // or they would match.
    for (int m = 0; m < 8 && num_lock != 0; ++m) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

struct KeyFilter {
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
        const auto* e = static_cast<const XEvent*>(xevent);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = e->xkey;
        // Key events for the application's own windows go on to GTK untouched.
        if (key.window != key.root) return GDK_FILTER_CONTINUE;
        static_cast<HotkeyService*>(self)->on_key(
            key.keycode, key.state, e->type == KeyPress ? KeyEvent::Pressed : KeyEvent::Released);
        return GDK_FILTER_REMOVE;
    }
};

HotkeyService::HotkeyService(Handler handler) : handler_(std::move(handler)) {
    Display* display = x_display();
    const unsigned num = num_lock_mask(display);
    // Entry 0 stays 0, the variant with no lock on.
    lock_masks_[1] = LockMask;
    lock_masks_[2] = num;
    lock_masks_[3] = LockMask | num;
    // Repeats of a held key then come as presses without releases, which on_key folds into one.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    gdk_window_add_filter(nullptr, &KeyFilter::filter, this);
}

HotkeyService::~HotkeyService() {
    // The filter holds a raw `this`, so it must go before the object does.
    gdk_window_remove_filter(nullptr, &KeyFilter::filter, this);
    Display* display = x_display();
    for (const Grab& g : grabs_) {
        for (unsigned lock : lock_masks_) {
            XUngrabKey(display, static_cast<int>(g.keycode), g.hotkey.modifiers | lock,
                       DefaultRootWindow(display));
        }
    }
    XFlush(display);
}

Result<void> HotkeyService::add(const Hotkey& hotkey) {
    Display* display = x_display();
    const KeyCode keycode = XKeysymToKeycode(display, hotkey.keysym);
    if (keycode == 0) return fail("the keyboard has no such key");
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    // X compares modifiers exactly. With NumLock on Mod2, Ctrl (4) needs grabs for 4, 6, 20 and
    // 22.
    for (unsigned lock : lock_masks_) {
        XGrabKey(display, keycode, hotkey.modifiers | lock, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey reports no result itself; a refusal arrives later as an X error, which this round
    // trip brings in while the trap is set.
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
        // Release the variants that did succeed, so a failed add leaves nothing behind.
        gdk_x11_display_error_trap_push(gdk);
        for (unsigned lock : lock_masks_) {
            XUngrabKey(display, keycode, hotkey.modifiers | lock, DefaultRootWindow(display));
        }
        gdk_x11_display_error_trap_pop_ignored(gdk);
        return fail("another program already holds this key combination");
    }
    grabs_.push_back(Grab{hotkey, keycode});
    return {};
}

void HotkeyService::on_key(unsigned keycode, unsigned state, KeyEvent event) {
    if (event == KeyEvent::Released) {
        // Matched by key alone: the modifiers may already be up when the key is released.
        if (held_ && held_->keycode == keycode) {
            const Hotkey released = std::exchange(held_, std::nullopt)->hotkey;
            handler_(released, KeyEvent::Released);
        }
        return;
    }
    for (const Grab& g : grabs_) {
        // Masking drops the lock bits: Ctrl with NumLock arrives as 20 and compares as 4.
        if (g.keycode != keycode || g.hotkey.modifiers != (state & relevant_modifiers)) continue;
        if (held_ && held_->keycode == keycode) return;  // the keyboard repeating a held key
        held_ = g;
        handler_(g.hotkey, KeyEvent::Pressed);
        return;
    }
}

}  // namespace tavrel::hotkeys

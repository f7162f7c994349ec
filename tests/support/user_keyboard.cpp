/*
 * Types on a compositor through the virtual keyboard protocol. Starting opens a connection, binds
 * the seat and the manager, makes the keyboard and gives it a keymap, which must come before the
 * first key. After that a round trip follows each press, release and modifier change, so that the
 * compositor has handled one before the next is sent.
 */
#include "support/user_keyboard.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wayland/connection.hpp"

namespace tavrel::test {
namespace {

// The keymap of a US keyboard in xkbcommon's text form, empty when it cannot be made.
std::string us_keymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return {};
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
        // The string is allocated for the caller, so it is copied and then freed.
        char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (string != nullptr) text = string;
        std::free(string);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// Shift, Lock and Control take bits 0 to 2, so Mod1 is bit 3, a mask of 8.
constexpr std::uint32_t alt_mask = 1u << 3;  // Mod1 in the keymap above

}  // namespace

// The connection with the objects made on it. They are plain pointers, null until made, and the
// destructor gives back those that exist, so a start that fails halfway cleans up too.
struct UserKeyboard::Keyboard {
    explicit Keyboard(wayland::Connection c) : connection(std::move(c)) {}
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    wayland::Connection connection;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    // Runs before `connection` itself is destroyed, so the requests still have a way out.
    ~Keyboard() {
        if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat != nullptr) wl_seat_destroy(seat);
        // Gone with the compositor already, it has nothing left to say.
        (void)connection.roundtrip();
    }

    Result<void> key(unsigned code, bool down) {
        zwp_virtual_keyboard_v1_key(
            keyboard, 0, code,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        return connection.roundtrip();
    }
};

UserKeyboard::UserKeyboard(std::unique_ptr<Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}
// Defined here, where Keyboard is a complete type, as the unique_ptr's deleter needs.
UserKeyboard::~UserKeyboard() = default;

Result<std::unique_ptr<UserKeyboard>> UserKeyboard::start() {
    auto connection = wayland::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto k = std::make_unique<Keyboard>(std::move(*connection));
    k->seat = k->connection.bind<wl_seat>(wl_seat_interface, 1);
    k->manager = k->connection.bind<zwp_virtual_keyboard_manager_v1>(
        zwp_virtual_keyboard_manager_v1_interface, 1);
    if (k->seat == nullptr || k->manager == nullptr) return fail("no seat or no virtual keyboard");
    k->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(k->manager, k->seat);
    const std::string keymap = us_keymap();
    if (keymap.empty()) return fail("no US keymap");
    // The protocol takes the keymap as a file descriptor; the size sent with it counts the
    // terminating null.
    const int fd = memfd_create("user-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, keymap.c_str(), keymap.size() + 1) < 0) return fail("no keymap file");
    zwp_virtual_keyboard_v1_keymap(k->keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                   static_cast<std::uint32_t>(keymap.size() + 1));
    auto sent = k->connection.roundtrip();
    close(fd);
    if (!sent) return std::unexpected(sent.error());
    return std::unique_ptr<UserKeyboard>(new UserKeyboard(std::move(k)));
}

// The key and the modifier state are separate requests, so both are sent. alt(true), tap(KEY_X),
// alt(false) makes Alt+X: mask 8, X down and up, mask 0.
Result<void> UserKeyboard::alt(bool down) {
    if (auto sent = keyboard_->key(KEY_LEFTALT, down); !sent) return sent;
    zwp_virtual_keyboard_v1_modifiers(keyboard_->keyboard, down ? alt_mask : 0, 0, 0, 0);
    return keyboard_->connection.roundtrip();
}

// A failed press returns its error, and no release is tried.
Result<void> UserKeyboard::tap(unsigned key) {
    if (auto sent = keyboard_->key(key, true); !sent) return sent;
    return keyboard_->key(key, false);
}

}  // namespace tavrel::test

#include "typing/virtual_keyboard.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "typing/correction.hpp"
#include "typing/keyboard.hpp"
#include "typing/keysyms.hpp"
#include "util/utf8.hpp"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wayland/connection.hpp"

namespace tavrel::typing {
namespace {

using Keysym = xkb_keysym_t;

// The keymap's keycodes: 9 (evdev code 1) to 255, the last one X11 clients under XWayland read.
constexpr std::uint32_t first_keycode = 9;
constexpr std::size_t key_count = 255 - first_keycode + 1;

// Keys every keymap holds first, at the same keycodes: a GTK entry that read its key bindings
// (Backspace's) from an earlier keymap misses them at keycodes that moved (seen on sway).
constexpr Keysym fixed_keys[] = {XKB_KEY_BackSpace, XKB_KEY_Return, XKB_KEY_Tab};

Result<std::vector<Keysym>> keysyms_of(std::string_view text) {
    std::vector<Keysym> keys;
    for (std::size_t at = 0; at < text.size();) {
        const Keysym key = keysym_of(utf8::next(text, at));
        if (key == XKB_KEY_NoSymbol) return fail("the text holds a character no key can make");
        keys.push_back(key);
    }
    return keys;
}

// The keysyms of `keys` from `from` on, each once, as far as they fit in one keymap; `end` is
// where the first keysym that does not fit stands.
struct Run {
    std::vector<Keysym> distinct;
    std::size_t end = 0;
};

Run next_run(const std::vector<Keysym>& keys, std::size_t from) {
    Run run{{}, from};
    for (; run.end < keys.size(); ++run.end) {
        if (std::ranges::find(run.distinct, keys[run.end]) != run.distinct.end()) continue;
        if (run.distinct.size() == key_count - std::size(fixed_keys)) break;
        run.distinct.push_back(keys[run.end]);
    }
    return run;
}

// A keymap in xkbcommon's text form with one key per keysym, in order from `first_keycode`.
std::string keymap_text(const std::vector<Keysym>& keys) {
    std::string codes, symbols;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string code = std::to_string(first_keycode + i);
        char name[64];
        xkb_keysym_get_name(keys[i], name, sizeof name);
        codes += "<K" + code + "> = " + code + ";\n";
        symbols += "key <K" + code + "> { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"tavrel\" { minimum = 8; maximum = 255;\n" +
           codes +
           "};\n"
           "xkb_types \"tavrel\" { include \"complete\" };\n"
           "xkb_compatibility \"tavrel\" { include \"complete\" };\n"
           "xkb_symbols \"tavrel\" {\n" +
           symbols +
           "};\n"
           "};\n";
}

template <class T, void (*destroy)(T*)>
struct DestroyProxy {
    void operator()(T* proxy) const { destroy(proxy); }
};
template <class T, void (*destroy)(T*)>
using ProxyPtr = std::unique_ptr<T, DestroyProxy<T, destroy>>;

std::unexpected<Error> lost(const char* doing) {
    return fail(doing, Error(std::strerror(errno)));
}

// One virtual keyboard on a connection of its own, with the keymap it last uploaded.
class VirtualKeyboard {
  public:
    static Result<std::unique_ptr<VirtualKeyboard>> open() {
        auto connection = wayland::Connection::open();
        if (!connection) return std::unexpected(connection.error());
        std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard(std::move(*connection)));
        if (auto made = keyboard->make(); !made) return std::unexpected(made.error());
        return keyboard;
    }

    // Whether the compositor still answers.
    bool answers() { return connection_.roundtrip().has_value(); }

    // Presses and releases each key in turn, `delay` after each; returns once the compositor has
    // them all.
    Result<void> type(const std::vector<Keysym>& keys, std::chrono::microseconds delay) {
        for (std::size_t at = 0; at < keys.size();) {
            const Run run = next_run(keys, at);
            if (auto ready = hold(run.distinct); !ready) return ready;
            // No modifier of this keyboard's may ride on the keys (it takes one after a keymap).
            if (at == 0) zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), 0, 0, 0, 0);
            for (; at < run.end; ++at) {
                if (auto sent = click(code_of(keys[at])); !sent) return sent;
                std::this_thread::sleep_for(delay);
            }
        }
        // A compositor that finds a client gone drops what it had not yet read from it (it
        // handles the hang-up first): the keys are typed only once it has answered after them.
        return connection_.roundtrip();
    }

  private:
    explicit VirtualKeyboard(wayland::Connection connection) : connection_(std::move(connection)) {}

    Result<void> make() {
        seat_.reset(connection_.bind<wl_seat>(wl_seat_interface, 1));
        if (!seat_) return fail("the compositor offers no seat");
        static const wl_seat_listener listener{on_capabilities, on_name};
        wl_seat_add_listener(seat_.get(), &listener, &capabilities_);
        // What the seat holds before this keyboard joins it.
        if (auto read = connection_.roundtrip(); !read) return read;
        const bool seat_had_keyboard = (capabilities_ & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        manager_.reset(connection_.bind<zwp_virtual_keyboard_manager_v1>(
            zwp_virtual_keyboard_manager_v1_interface, 1));
        if (!manager_) return fail("the compositor offers no virtual keyboard");
        keyboard_.reset(
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_.get(), seat_.get()));
        // A refusal (unauthorized) ends the connection, which the roundtrip reports.
        if (auto made = connection_.roundtrip(); !made) {
            return fail("the compositor refused a virtual keyboard", made.error());
        }
        // A seat without a keyboard gains one with this, and clients ask for their keyboard only
        // once they hear of it: a key sent before they have asked is lost (measured on sway: the
        // first key of every call, with no wait; none with 5 ms, on an idle machine). With a
        // keyboard on the seat already, every key arrives with no wait at all.
        if (!seat_had_keyboard) std::this_thread::sleep_for(first_keyboard_settle);
        return {};
    }

    static void on_capabilities(void* capabilities, wl_seat*, std::uint32_t value) {
        *static_cast<std::uint32_t*>(capabilities) = value;
    }
    static void on_name(void*, wl_seat*, const char*) {}

    static constexpr auto first_keyboard_settle = std::chrono::milliseconds(200);

    // Makes the keymap hold `needed`: the one uploaded last if it does, else a new one with
    // `needed` and as many of the last one's keys as fit.
    Result<void> hold(const std::vector<Keysym>& needed) {
        const auto with_needed = [&](std::vector<Keysym> keys) {
            if (keys.empty()) keys.assign(std::begin(fixed_keys), std::end(fixed_keys));
            for (Keysym key : needed) {
                if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
            }
            return keys;
        };
        std::vector<Keysym> keys = with_needed(keys_);
        if (keys.size() == keys_.size()) return {};
        if (keys.size() > key_count) keys = with_needed({});
        if (auto uploaded = upload(keymap_text(keys)); !uploaded) return uploaded;
        keys_ = std::move(keys);
        return {};
    }

    Result<void> upload(const std::string& text) {
        const int fd = memfd_create("tavrel-keymap", MFD_CLOEXEC);
        if (fd < 0) return lost("uploading a keymap");
        // The compositor reads it as a C string, its terminating zero included.
        const std::size_t size = text.size() + 1;
        const bool written = ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
        if (written) {
            zwp_virtual_keyboard_v1_keymap(keyboard_.get(), XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                           static_cast<std::uint32_t>(size));
        }
        const int error = errno;
        // The request holds a copy of the descriptor until it is sent.
        auto sent = written ? flush() : Result<void>();
        ::close(fd);
        if (!written) {
            errno = error;
            return lost("uploading a keymap");
        }
        return sent;
    }

    std::uint32_t code_of(Keysym key) const {
        const auto index =
            static_cast<std::uint32_t>(std::ranges::find(keys_, key) - keys_.begin());
        return first_keycode - 8 + index;
    }

    Result<void> click(std::uint32_t code) {
        const auto now =
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
        zwp_virtual_keyboard_v1_key(keyboard_.get(), now, code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard_.get(), now, code, WL_KEYBOARD_KEY_STATE_RELEASED);
        return flush();
    }

    // Sends what is queued, waiting for room on the socket when it is full.
    Result<void> flush() {
        wl_display* display = connection_.display();
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) return lost("sending key events");
            pollfd fd{wl_display_get_fd(display), POLLOUT, 0};
            if (::poll(&fd, 1, 1000) <= 0) return lost("sending key events");
        }
        return {};
    }

    wayland::Connection connection_;
    ProxyPtr<wl_seat, wl_seat_destroy> seat_;
    ProxyPtr<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy> manager_;
    ProxyPtr<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy> keyboard_;
    // The seat's, as it last said.
    std::uint32_t capabilities_ = 0;
    // The keymap's keysyms, key by key from `first_keycode`.
    std::vector<Keysym> keys_;
};

// The keyboard the calls share, made again when the compositor no longer answers.
class Typer {
  public:
    Result<void> type(const std::vector<Keysym>& keys, std::chrono::microseconds delay) {
        if (keys.empty()) return {};
        if (keyboard_ && !keyboard_->answers()) keyboard_.reset();
        if (!keyboard_) {
            auto opened = VirtualKeyboard::open();
            if (!opened) return std::unexpected(opened.error());
            keyboard_ = std::move(*opened);
        }
        auto typed = keyboard_->type(keys, delay);
        if (!typed) keyboard_.reset();
        return typed;
    }

  private:
    std::unique_ptr<VirtualKeyboard> keyboard_;
};

}  // namespace

Keyboard virtual_keyboard() {
    auto typer = std::make_shared<Typer>();
    return {[typer](std::string_view text) -> Result<void> {
                auto keys = keysyms_of(text);
                if (!keys) return std::unexpected(keys.error());
                return typer->type(*keys, key_delay);
            },
            [typer](std::string_view from, std::string_view to) -> Result<void> {
                const auto [backspaces, tail] = correction(from, to);
                auto keys = keysyms_of(tail);
                if (!keys) return std::unexpected(keys.error());
                keys->insert(keys->begin(), backspaces, XKB_KEY_BackSpace);
                return typer->type(*keys, key_delay);
            }};
}

}  // namespace tavrel::typing

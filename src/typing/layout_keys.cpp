/*
 * Turns the compositor's keymap into a table from keysyms to the key and held modifiers that make
 * them. `read` binds the seat, attaches the listener and dispatches events until a keymap has
 * compiled. Later keymap and layout events rebuild the table through `index`, so it changes only
 * while the connection's events are dispatched. The callbacks and the lookups share one `State`,
 * whose address the listener keeps.
 */
#include "typing/layout_keys.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "wayland/connection.hpp"

namespace tavrel::typing {
namespace {

struct FreeContext {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct FreeKeymap {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct FreeState {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePtr = std::unique_ptr<xkb_state, FreeState>;

// A Wayland keycode is the evdev code; xkb's is 8 more.
constexpr std::uint32_t evdev_offset = 8;

// The keymap and the layout the compositor last sent (within a second of asking, as KWin does
// at once).
constexpr auto keymap_wait = std::chrono::seconds(1);

// A state of `keymap` in `layout` with `held` down.
StatePtr state_with(xkb_keymap* keymap, xkb_layout_index_t layout, const std::vector<Key>& held) {
    // The layout is set first, as the locked one: the mask call also zeroes the modifiers, so made
    // after the key presses it would undo them.
    StatePtr state(xkb_state_new(keymap));
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout);
    for (const Key& key : held) {
        xkb_state_update_key(state.get(), key.code + evdev_offset, XKB_KEY_DOWN);
    }
    return state;
}

}  // namespace

struct LayoutKeys::State {
    std::unique_ptr<xkb_context, FreeContext> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    std::unique_ptr<xkb_keymap, FreeKeymap> keymap;
    xkb_layout_index_t layout = 0;
    std::unordered_map<std::uint32_t, Stroke> strokes;
    std::string name;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;

    ~State() {
        // The release request exists from version 3 of the keyboard on; an older one can only be
        // dropped locally. The connection must still be alive here.
        if (keyboard != nullptr &&
            wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
            wl_keyboard_release(keyboard);
        } else if (keyboard != nullptr) {
            wl_keyboard_destroy(keyboard);
        }
        if (seat != nullptr) wl_seat_destroy(seat);
    }

    // Which key makes each keysym of the layout, with the fewest modifiers, at the lowest key.
    // Found by asking xkbcommon what each key makes with each set of level keys held, rather
    // than by reading key types, so that whatever the keymap's types say is what counts.
    void index() {
        strokes.clear();
        const char* layout_name = xkb_keymap_layout_get_name(keymap.get(), layout);
        name = layout_name != nullptr ? layout_name : "";
        const xkb_keycode_t low = xkb_keymap_min_keycode(keymap.get());
        const xkb_keycode_t high = xkb_keymap_max_keycode(keymap.get());
        std::optional<Key> shift, level3;
        const StatePtr plain = state_with(keymap.get(), layout, {});
        // Code 9 is the lowest taken, as evdev 1: anything below 8 would wrap round in the
        // unsigned subtraction.
        for (xkb_keycode_t code = std::max(low, evdev_offset + 1); code <= high; ++code) {
            const xkb_keysym_t keysym = xkb_state_key_get_one_sym(plain.get(), code);
            const Key key{keysym, code - evdev_offset};
            // A left Shift replaces a right one found earlier; of equals the lowest code stays.
            const bool left_shift = shift && shift->keysym == XKB_KEY_Shift_L;
            if (keysym == XKB_KEY_Shift_L && !left_shift) shift = key;
            if (keysym == XKB_KEY_Shift_R && !shift) shift = key;
            if (keysym == XKB_KEY_ISO_Level3_Shift && !level3) level3 = key;
        }
        // The first stroke found for a keysym is kept, so this order decides: nothing held, Shift,
        // AltGr, then both. On a US layout `a` comes from the first pass and `A` from the second.
        std::vector<std::vector<Key>> levels{{}};
        if (shift) levels.push_back({*shift});
        if (level3) levels.push_back({*level3});
        if (shift && level3) levels.push_back({*level3, *shift});
        for (const std::vector<Key>& held : levels) {
            const StatePtr state = state_with(keymap.get(), layout, held);
            for (xkb_keycode_t code = std::max(low, evdev_offset + 1); code <= high; ++code) {
                const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), code);
                if (keysym == XKB_KEY_NoSymbol || strokes.contains(keysym)) continue;
                strokes.emplace(keysym, Stroke{held, Key{keysym, code - evdev_offset}});
            }
        }
        // Each key by the keysym it makes alone, the one the desktop portal is told.
        for (auto& [keysym, stroke] : strokes) {
            // The key stored for `A` carried `A`, as Shift was held; the plain state gives `a`.
            // The table still finds it under `A`.
            stroke.key.keysym =
                xkb_state_key_get_one_sym(plain.get(), stroke.key.code + evdev_offset);
        }
    }

    static void on_keymap(void* self, wl_keyboard*, std::uint32_t format, int fd,
                          std::uint32_t size) {
        auto& state = *static_cast<State*>(self);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                const auto* chars = static_cast<const char*>(text);
                // The size may count a closing NUL, which is not part of the text.
                state.keymap.reset(xkb_keymap_new_from_buffer(
                    state.context.get(), chars, strnlen(chars, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                    XKB_KEYMAP_COMPILE_NO_FLAGS));
                munmap(text, size);
                // A text that fails to compile leaves `keymap` null and the strokes as they were,
                // and `read` goes on waiting.
                if (state.keymap) state.index();
            }
        }
        // The descriptor is the client's to close whatever the format, or each keymap sent would
        // leak one.
        close(fd);
    }
    // A client hears the layout in use only while it has the focus, which this one never has:
    // until then the keymap's first layout counts.
    static void on_modifiers(void* self, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t layout) {
        auto& state = *static_cast<State*>(self);
        // This event also comes with plain modifier changes, and indexing walks the whole keymap
        // several times, so only a new layout rebuilds.
        if (layout == state.layout) return;
        state.layout = layout;
        // A layout that arrives before any keymap is just remembered; `on_keymap` indexes with it.
        if (state.keymap) state.index();
    }
    // libwayland calls through the listener without checking for null, so events of no interest
    // need a function too.
    static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
    static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
};

Result<std::unique_ptr<LayoutKeys>> LayoutKeys::read(wayland::Connection& connection) {
    auto state = std::make_unique<State>();
    if (!state->context) return fail("reading the keyboard layout", Error("no xkb context"));
    state->seat = connection.bind<wl_seat>(wl_seat_interface, 5);
    if (state->seat == nullptr) {
        return fail("reading the keyboard layout", Error("the compositor offers no seat"));
    }
    state->keyboard = wl_seat_get_keyboard(state->seat);
    static const wl_keyboard_listener listener{State::on_keymap,    State::on_enter,
                                               State::on_leave,     State::on_key,
                                               State::on_modifiers, State::on_repeat_info};
    // The listener holds the bare address of `State`; moving the unique_ptr below leaves that
    // address as it is.
    wl_keyboard_add_listener(state->keyboard, &listener, state.get());
    auto got = connection.dispatch_until([&] { return state->keymap != nullptr; }, keymap_wait);
    if (!got) return fail("reading the keyboard layout", got.error());
    if (!*got) {
        return fail("reading the keyboard layout", Error("the compositor sent no keymap"));
    }
    return std::unique_ptr<LayoutKeys>(new LayoutKeys(std::move(state)));
}

LayoutKeys::LayoutKeys(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because deleting `State` needs its full definition, which the header lacks.
LayoutKeys::~LayoutKeys() = default;

// The pointer leads into the table and holds until the next `index`, so copy the stroke before
// dispatching more events.
const Stroke* LayoutKeys::stroke_of(std::uint32_t keysym) const {
    const auto found = state_->strokes.find(keysym);
    return found == state_->strokes.end() ? nullptr : &found->second;
}

const std::string& LayoutKeys::name() const {
    return state_->name;
}

}  // namespace tavrel::typing

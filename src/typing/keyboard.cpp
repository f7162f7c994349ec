#include "typing/keyboard.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
// libxdo's header has no C++ linkage block of its own.
extern "C" {
#include <xdo.h>
}

#include "typing/correction.hpp"
#include "util/utf8.hpp"
#include "util/x_display.hpp"

namespace tavrel::typing {
namespace {

struct FreeXdo {
    void operator()(xdo_t* xdo) const { xdo_free(xdo); }
};

useconds_t microseconds(std::chrono::microseconds delay) {
    return static_cast<useconds_t>(delay.count());
}

// libxdo decodes the text in the thread's locale after setting the process's LC_CTYPE from the
// environment; a thread locale of UTF-8 makes it read UTF-8 whatever the user's locale is.
class Utf8Locale {
  public:
    Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (locale_ != nullptr) previous_ = uselocale(locale_);
    }
    ~Utf8Locale() {
        if (locale_ == nullptr) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

Result<DisplayPtr> open_display() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return fail("connecting to the keyboard synthesizer", Error("no X display is set"));
    }
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return fail("connecting to the keyboard synthesizer",
                    Error(std::string("cannot open display ") + name));
    }
    return display;
}

// libxdo produces a character the layout lacks by binding it to a scratch keycode just before
// the key press and unbinding it a few milliseconds later; a GTK entry that reads the keymap
// after that sees the wrong character or none (measured: about one character in a few hundred,
// at every delay). So the text's missing characters are bound to spare keycodes of their own
// before libxdo reads the keymap, and unbound once the receiver has had time to read the keys.
class SpareKeys {
  public:
    SpareKeys(Display* display, std::string_view text) : display_(display) {
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = utf8::next(text, i);
            if (c < 0x20 || c == 0x7f) continue;  // control keys libxdo knows by name
            if (XKeysymToKeycode(display, keysym(c)) == 0) unbound_.insert(keysym(c));
        }
        if (unbound_.empty()) return;
        std::vector<KeyCode> spare = spare_keycodes();
        // One stays free for libxdo's own binding of whatever does not fit.
        if (!spare.empty()) spare.pop_back();
        for (KeyCode code : spare) {
            if (unbound_.empty()) break;
            KeySym bound = *unbound_.begin();
            unbound_.erase(unbound_.begin());
            XChangeKeyboardMapping(display, code, 1, &bound, 1);
            bound_.push_back(code);
        }
        XSync(display, False);
    }
    ~SpareKeys() {
        if (bound_.empty()) return;
        std::this_thread::sleep_for(settle);
        KeySym none = NoSymbol;
        for (KeyCode code : bound_) XChangeKeyboardMapping(display_, code, 1, &none, 1);
        XSync(display_, False);
    }
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    // Whether libxdo has to bind `c` itself, for the moment of its key, as no spare key was left.
    bool left_to_libxdo(char32_t c) const { return unbound_.contains(keysym(c)); }

  private:
    // Latin-1 keysyms are the code points; the others are Unicode keysyms.
    static KeySym keysym(char32_t c) { return c < 0x100 ? c : 0x01000000 + c; }

    // Long enough for a busy receiver to translate the last keys.
    static constexpr auto settle = std::chrono::milliseconds(100);

    std::vector<KeyCode> spare_keycodes() const {
        int low = 0, high = 0, width = 0;
        XDisplayKeycodes(display_, &low, &high);
        KeySym* map =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &width);
        if (map == nullptr) return {};
        std::vector<KeyCode> spare;
        for (int code = low; code <= high; ++code) {
            const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - low) * width;
            if (std::all_of(symbols, symbols + width, [](KeySym k) { return k == NoSymbol; })) {
                spare.push_back(static_cast<KeyCode>(code));
            }
        }
        XFree(map);
        return spare;
    }

    Display* display_;
    std::vector<KeyCode> bound_;
    std::set<KeySym> unbound_;
};

// Keys the user presses while text is typed (the talk hotkey, to end a dictation) mix with the
// typed ones: under a modifier they become shortcuts, and while the hotkey's grab lasts they
// reach no window at all. So every typed key first waits until no key is down. A key down for
// all of `patience` is held on purpose or stuck: that wait gives up, and so do the call's later
// ones, so the text is typed regardless rather than a second per character later.
class UserKeys {
  public:
    explicit UserKeys(Display* display) : display_(display) {}

    void wait_until_up() {
        const auto since = Clock::now();
        while (!given_up_ && any_down()) pause(since);
    }

    // Runs `send` once no key is down, with the server grabbed from the check to the end of
    // `send`: no other client's key (the talk key's Alt, pressed meanwhile) can then go down
    // between the check and the typed key, and ride on it. `send` must not sleep.
    template <class Send>
    auto when_up(Send send) {
        const auto since = Clock::now();
        for (;;) {
            XGrabServer(display_);
            if (given_up_ || !any_down()) {
                auto sent = send();
                XUngrabServer(display_);
                XFlush(display_);
                return sent;
            }
            XUngrabServer(display_);
            XFlush(display_);
            pause(since);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto patience = std::chrono::seconds(1);
    static constexpr auto poll = std::chrono::milliseconds(5);

    // One poll's sleep within a wait that began at `since`, or giving up once it has lasted long.
    void pause(Clock::time_point since) {
        if (Clock::now() - since >= patience) {
            given_up_ = true;
        } else {
            std::this_thread::sleep_for(poll);
        }
    }

    bool any_down() const {
        char keys[32];
        XQueryKeymap(display_, keys);
        return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
    }

    Display* display_;
    bool given_up_ = false;
};

// Modifiers still down past that (the Alt of the talk hotkey, say) would turn the typed keys
// into shortcuts, so they are released first. They are not pressed again afterwards: a key the user
// let go of meanwhile would stay down.
void release_modifiers(const xdo_t* xdo, std::chrono::microseconds delay) {
    charcodemap_t* keys = nullptr;
    int count = 0;
    if (xdo_get_active_modifiers(xdo, &keys, &count) != XDO_SUCCESS) return;
    const std::unique_ptr<charcodemap_t, decltype(&std::free)> owned(keys, std::free);
    if (count > 0) {
        xdo_send_keysequence_window_list_do(xdo, CURRENTWINDOW, keys, count, False, nullptr,
                                            microseconds(delay));
    }
}

// What one call of typing works with.
struct Synthesizer {
    const xdo_t* xdo;
    UserKeys& user;
    const SpareKeys& keys;
};

// Types one character: its press and release with the server grabbed, then `delay`. One that
// libxdo binds itself cannot be typed so: the receiver has to read the binding before libxdo
// takes it back, so libxdo keeps its own pauses, and the check for keys down stays outside.
bool type_character(const Synthesizer& s, char32_t c, const std::string& character,
                    std::chrono::microseconds delay) {
    if (s.keys.left_to_libxdo(c)) {
        s.user.wait_until_up();
        // libxdo spends half the delay it is given on each character.
        return xdo_enter_text_window(s.xdo, CURRENTWINDOW, character.c_str(),
                                     2 * microseconds(delay)) == XDO_SUCCESS;
    }
    const bool sent = s.user.when_up([&] {
        return xdo_enter_text_window(s.xdo, CURRENTWINDOW, character.c_str(), 0) == XDO_SUCCESS;
    });
    std::this_thread::sleep_for(delay);
    return sent;
}

Result<void> type(const Synthesizer& s, std::string_view text, std::chrono::microseconds delay) {
    if (text.empty()) return {};
    s.user.wait_until_up();
    release_modifiers(s.xdo, delay);
    const Utf8Locale utf8;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = utf8::next(text, at);
        if (!type_character(s, c, std::string(text.substr(start, at - start)), delay)) {
            return fail("sending key events");
        }
    }
    return {};
}

// Opens the display, binds what `text` needs that the layout lacks, then starts libxdo on it.
template <class Work>
Result<void> with_synthesizer(std::string_view text, Work work) {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    const SpareKeys keys(display->get(), text);
    const std::unique_ptr<xdo_t, FreeXdo> xdo(
        xdo_new_with_opened_display(display->get(), nullptr, False));
    if (!xdo) return fail("connecting to the keyboard synthesizer", Error("libxdo did not start"));
    UserKeys user(display->get());
    return work(Synthesizer{xdo.get(), user, keys});
}

}  // namespace

Result<void> insert_text(std::string_view text, std::chrono::microseconds delay) {
    return with_synthesizer(text, [&](const Synthesizer& s) { return type(s, text, delay); });
}

Result<void> retype(std::string_view from, std::string_view to) {
    const auto [backspaces, tail] = correction(from, to);
    return with_synthesizer(tail, [&](const Synthesizer& s) -> Result<void> {
        if (backspaces > 0) {
            s.user.wait_until_up();
            release_modifiers(s.xdo, key_delay);
        }
        for (std::size_t i = 0; i < backspaces; ++i) {
            const bool sent = s.user.when_up([&] {
                return xdo_send_keysequence_window(s.xdo, CURRENTWINDOW, "BackSpace", 0) ==
                       XDO_SUCCESS;
            });
            if (!sent) return fail("sending Backspace");
            std::this_thread::sleep_for(key_delay);
        }
        return type(s, tail, key_delay);
    });
}

Keyboard libxdo() {
    return {[](std::string_view text) { return insert_text(text); }, retype};
}

}  // namespace tavrel::typing

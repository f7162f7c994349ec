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
        std::set<KeySym> missing;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = utf8::next(text, i);
            if (c < 0x20 || c == 0x7f) continue;  // control keys libxdo knows by name
            // Latin-1 keysyms are the code points; the others are Unicode keysyms.
            const KeySym symbol = c < 0x100 ? c : 0x01000000 + c;
            if (XKeysymToKeycode(display, symbol) == 0) missing.insert(symbol);
        }
        if (missing.empty()) return;
        auto symbol = missing.begin();
        std::vector<KeyCode> spare = spare_keycodes();
        // One stays free for libxdo's own binding of whatever does not fit.
        if (!spare.empty()) spare.pop_back();
        for (KeyCode code : spare) {
            if (symbol == missing.end()) break;
            KeySym bound = *symbol++;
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

  private:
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
};

// Keys the user presses while text is typed (the talk hotkey, to end a dictation) mix with the
// typed ones: under a modifier they become shortcuts, and while the hotkey's grab lasts they
// reach no window at all. So every typed key first waits until no key is down; one call waits
// `patience` in all at most, then types regardless.
class UserKeys {
  public:
    explicit UserKeys(Display* display)
        : display_(display), deadline_(std::chrono::steady_clock::now() + patience) {}

    void wait_until_up() {
        while (std::chrono::steady_clock::now() < deadline_ && any_down()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    static constexpr auto patience = std::chrono::seconds(1);

    bool any_down() const {
        char keys[32];
        XQueryKeymap(display_, keys);
        return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
    }

    Display* display_;
    std::chrono::steady_clock::time_point deadline_;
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

Result<void> type(const xdo_t* xdo, UserKeys& user, std::string_view text,
                  std::chrono::microseconds delay) {
    if (text.empty()) return {};
    user.wait_until_up();
    release_modifiers(xdo, delay);
    const Utf8Locale utf8;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        utf8::next(text, at);
        user.wait_until_up();
        // libxdo spends half the delay it is given on each character.
        if (xdo_enter_text_window(xdo, CURRENTWINDOW,
                                  std::string(text.substr(start, at - start)).c_str(),
                                  2 * microseconds(delay)) != XDO_SUCCESS) {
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
    return work(xdo.get(), user);
}

}  // namespace

Result<void> insert_text(std::string_view text, std::chrono::microseconds delay) {
    return with_synthesizer(
        text, [&](const xdo_t* xdo, UserKeys& user) { return type(xdo, user, text, delay); });
}

Result<void> retype(std::string_view from, std::string_view to) {
    std::size_t from_at = 0, to_at = 0;
    while (from_at < from.size() && to_at < to.size()) {
        std::size_t from_next = from_at, to_next = to_at;
        if (utf8::next(from, from_next) != utf8::next(to, to_next)) break;
        from_at = from_next;
        to_at = to_next;
    }
    const std::size_t backspaces = utf8::length(from.substr(from_at));
    const std::string_view tail = to.substr(to_at);
    return with_synthesizer(tail, [&](const xdo_t* xdo, UserKeys& user) -> Result<void> {
        if (backspaces > 0) {
            user.wait_until_up();
            release_modifiers(xdo, key_delay);
        }
        for (std::size_t i = 0; i < backspaces; ++i) {
            user.wait_until_up();
            if (xdo_send_keysequence_window(xdo, CURRENTWINDOW, "BackSpace",
                                            microseconds(key_delay)) != XDO_SUCCESS) {
                return fail("sending Backspace");
            }
        }
        return type(xdo, user, tail, key_delay);
    });
}

Keyboard libxdo() {
    return {[](std::string_view text) { return insert_text(text); }, retype};
}

}  // namespace tavrel::typing

#include "typing/keyboard.hpp"

#include <clocale>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
// libxdo's header has no C++ linkage block of its own.
extern "C" {
#include <xdo.h>
}

#include "util/utf8.hpp"

namespace tavrel::typing {
namespace {

struct FreeXdo {
    void operator()(xdo_t* xdo) const { xdo_free(xdo); }  // also closes its display
};
using Xdo = std::unique_ptr<xdo_t, FreeXdo>;

const auto key_delay_us = static_cast<useconds_t>(key_delay.count());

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

Result<Xdo> connect() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return fail("connecting to the keyboard synthesizer", Error("no X display is set"));
    }
    Xdo xdo(xdo_new(nullptr));
    if (!xdo) {
        return fail("connecting to the keyboard synthesizer",
                    Error(std::string("cannot open display ") + display));
    }
    return xdo;
}

// Modifiers still down (the Alt of the talk hotkey, say) would turn the typed keys into
// shortcuts, so they are released first. They are not pressed again afterwards: a key the user
// let go of meanwhile would stay down.
void release_modifiers(const xdo_t* xdo) {
    charcodemap_t* keys = nullptr;
    int count = 0;
    if (xdo_get_active_modifiers(xdo, &keys, &count) != XDO_SUCCESS) return;
    const std::unique_ptr<charcodemap_t, decltype(&std::free)> owned(keys, std::free);
    if (count > 0) {
        xdo_send_keysequence_window_list_do(xdo, CURRENTWINDOW, keys, count, False, nullptr,
                                            key_delay_us);
    }
}

Result<void> type(const xdo_t* xdo, std::string_view text) {
    if (text.empty()) return {};
    const Utf8Locale utf8;
    // libxdo spends half the delay it is given on each character.
    if (xdo_enter_text_window(xdo, CURRENTWINDOW, std::string(text).c_str(), 2 * key_delay_us) !=
        XDO_SUCCESS) {
        return fail("sending key events");
    }
    return {};
}

}  // namespace

Result<void> insert_text(std::string_view text) {
    auto xdo = connect();
    if (!xdo) return std::unexpected(xdo.error());
    release_modifiers(xdo->get());
    return type(xdo->get(), text);
}

Result<void> retype(std::string_view from, std::string_view to) {
    auto xdo = connect();
    if (!xdo) return std::unexpected(xdo.error());
    std::size_t from_at = 0, to_at = 0;
    while (from_at < from.size() && to_at < to.size()) {
        std::size_t from_next = from_at, to_next = to_at;
        if (utf8::next(from, from_next) != utf8::next(to, to_next)) break;
        from_at = from_next;
        to_at = to_next;
    }
    const std::size_t backspaces = utf8::length(from.substr(from_at));
    if (backspaces > 0 || to_at < to.size()) release_modifiers(xdo->get());
    for (std::size_t i = 0; i < backspaces; ++i) {
        if (xdo_send_keysequence_window(xdo->get(), CURRENTWINDOW, "BackSpace", key_delay_us) !=
            XDO_SUCCESS) {
            return fail("sending Backspace");
        }
    }
    return type(xdo->get(), to.substr(to_at));
}

Keyboard libxdo() {
    return {insert_text, retype};
}

}  // namespace tavrel::typing

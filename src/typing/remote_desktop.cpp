#include "typing/remote_desktop.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client.h"
#include "typing/correction.hpp"
#include "typing/keyboard.hpp"
#include "typing/keysyms.hpp"
#include "typing/layout_keys.hpp"
#include "typing/portal_session.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "wayland/connection.hpp"

namespace tavrel::typing {
namespace {

// Where the keys go.
class KeySink {
  public:
    virtual ~KeySink() = default;
    // False once the keys can no longer reach the desktop this way.
    virtual bool open() = 0;
    virtual Result<void> key(const Key& key, bool pressed) = 0;
};

class PortalSink : public KeySink {
  public:
    explicit PortalSink(std::unique_ptr<PortalSession> session) : session_(std::move(session)) {}
    bool open() override { return session_->open(); }
    Result<void> key(const Key& key, bool pressed) override {
        return session_->key(key.keysym, pressed);
    }

  private:
    std::unique_ptr<PortalSession> session_;
};

// KWin's fake input on the connection the layout is read on; the connection's own checks tell
// whether it still works.
class FakeInputSink : public KeySink {
  public:
    static Result<std::unique_ptr<KeySink>> create(wayland::Connection& connection) {
        auto* input =
            connection.bind<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4);
        if (input == nullptr) {
            return fail("KWin hands its fake input only to a program a desktop file names");
        }
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(input)) < 4) {
            org_kde_kwin_fake_input_destroy(input);
            return fail("KWin's fake input has no keyboard");
        }
        org_kde_kwin_fake_input_authenticate(input, "Tavrel", "typing what is dictated");
        return std::unique_ptr<KeySink>(new FakeInputSink(input));
    }
    ~FakeInputSink() override { org_kde_kwin_fake_input_destroy(input_); }
    bool open() override { return true; }
    Result<void> key(const Key& key, bool pressed) override {
        org_kde_kwin_fake_input_keyboard_key(
            input_, key.code,
            pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        return {};
    }

  private:
    explicit FakeInputSink(org_kde_kwin_fake_input* input) : input_(input) {}
    org_kde_kwin_fake_input* input_;
};

// What one call types, and what it leaves out.
struct Plan {
    // Copies: a keymap that changes while they are typed rebuilds the layout's.
    std::vector<Stroke> strokes;
    std::string missing;  // each once, separated by spaces
    std::size_t left_out = 0;
};

void add_text(Plan& plan, std::string_view text, const LayoutKeys& layout) {
    std::vector<char32_t> seen;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = utf8::next(text, at);
        if (const Stroke* stroke = layout.stroke_of(keysym_of(c))) {
            plan.strokes.push_back(*stroke);
            continue;
        }
        ++plan.left_out;
        if (std::ranges::find(seen, c) != seen.end()) continue;
        seen.push_back(c);
        if (!plan.missing.empty()) plan.missing += ' ';
        utf8::append(plan.missing, c);
    }
}

// The characters of `text` the layout holds: those that were typed of it.
std::size_t typed_length(std::string_view text, const LayoutKeys& layout) {
    std::size_t typed = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (layout.stroke_of(keysym_of(utf8::next(text, at))) != nullptr) ++typed;
    }
    return typed;
}

// The layout's keymap and a way to type, on a compositor connection of their own. Members are
// destroyed in reverse: the proxies before their connection.
struct Desktop {
    wayland::Connection connection;
    std::unique_ptr<LayoutKeys> layout;
    std::unique_ptr<KeySink> sink;

    static Result<std::unique_ptr<Desktop>> find() {
        auto connection = wayland::Connection::open();
        if (!connection) return std::unexpected(connection.error());
        auto desktop = std::unique_ptr<Desktop>(new Desktop{std::move(*connection), {}, {}});
        auto layout = LayoutKeys::read(desktop->connection);
        if (!layout) return std::unexpected(layout.error());
        desktop->layout = std::move(*layout);
        log::program().info("typing in the keyboard layout \"{}\"", desktop->layout->name());
        auto session = PortalSession::start();
        if (session) {
            desktop->sink = std::make_unique<PortalSink>(std::move(*session));
            log::program().info("typing through the desktop portal's remote desktop");
            return desktop;
        }
        auto fake_input = FakeInputSink::create(desktop->connection);
        if (!fake_input) {
            return fail("no way to type on this desktop",
                        Error(session.error().chain() + "; " + fake_input.error().chain()));
        }
        desktop->sink = std::move(*fake_input);
        log::program().info("typing through KWin's fake input, as the portal failed: {}",
                            session.error().chain());
        return desktop;
    }

    bool answers() { return connection.roundtrip().has_value() && sink->open(); }

    Result<void> type(const Plan& plan, std::chrono::microseconds delay) {
        for (const Stroke& stroke : plan.strokes) {
            if (auto released = release_modifiers(); !released) return released;
            for (const Key& modifier : stroke.modifiers) {
                if (auto down = sink->key(modifier, true); !down) return down;
            }
            if (auto down = sink->key(stroke.key, true); !down) return down;
            if (auto up = sink->key(stroke.key, false); !up) return up;
            for (auto m = stroke.modifiers.rbegin(); m != stroke.modifiers.rend(); ++m) {
                if (auto up = sink->key(*m, false); !up) return up;
            }
            // KWin has the fake input's keys before the pause, and a new keymap is heard of.
            if (auto sent = connection.roundtrip(); !sent) return sent;
            std::this_thread::sleep_for(delay);
        }
        return {};
    }

    // KWin keeps one set of modifiers for all the seat's keyboards: one the user holds (the Alt
    // of the talk key that ended dictation, say) would turn the typed keys into shortcuts, so
    // each is released before every key. No program can see which are down, so all are; the
    // user's own release comes later, and KWin ignores it. Each waits for the portal's answer, as
    // the portal handles each call on a thread of its own and keeps no order between them.
    Result<void> release_modifiers() {
        static constexpr std::uint32_t modifiers[] = {
            XKB_KEY_Shift_L,   XKB_KEY_Shift_R, XKB_KEY_Control_L,
            XKB_KEY_Control_R, XKB_KEY_Alt_L,   XKB_KEY_Alt_R,
            XKB_KEY_Super_L,   XKB_KEY_Super_R, XKB_KEY_ISO_Level3_Shift,
        };
        for (const std::uint32_t keysym : modifiers) {
            const Stroke* stroke = layout->stroke_of(keysym);
            if (stroke == nullptr || !stroke->modifiers.empty()) continue;
            if (auto up = sink->key(stroke->key, false); !up) return up;
        }
        return {};
    }
};

// The desktop the calls share, found again when it no longer answers.
class Typer {
  public:
    explicit Typer(MissingCharacters report) : report_(std::move(report)) {}

    Result<void> insert_text(std::string_view text) {
        return with_layout([&](const LayoutKeys& layout) -> Result<Plan> {
            Plan plan;
            add_text(plan, text, layout);
            return plan;
        });
    }

    Result<void> retype(std::string_view from, std::string_view to) {
        return with_layout([&](const LayoutKeys& layout) -> Result<Plan> {
            const auto [backspaces, tail] = correction(from, to);
            const Stroke* backspace = layout.stroke_of(XKB_KEY_BackSpace);
            if (backspace == nullptr) return fail("the keyboard layout has no Backspace");
            // Of the old tail, only what the layout held is on screen.
            Plan plan;
            plan.strokes.assign(typed_length(utf8::last(from, backspaces), layout), *backspace);
            add_text(plan, tail, layout);
            return plan;
        });
    }

  private:
    template <class Planner>
    Result<void> with_layout(Planner planner) {
        if (desktop_ && !desktop_->answers()) desktop_.reset();
        if (!desktop_) {
            auto opened = Desktop::find();
            if (!opened) return std::unexpected(opened.error());
            desktop_ = std::move(*opened);
        }
        auto plan = planner(*desktop_->layout);
        if (!plan) return std::unexpected(plan.error());
        if (auto typed = desktop_->type(*plan, key_delay); !typed) {
            desktop_.reset();
            return typed;
        }
        if (plan->left_out > 0) {
            log::program().warn("characters left out, as the keyboard layout lacks them: {}",
                                plan->left_out);
            report_(plan->missing);
        }
        return {};
    }

    MissingCharacters report_;
    std::unique_ptr<Desktop> desktop_;
};

}  // namespace

Keyboard remote_desktop(MissingCharacters report) {
    auto typer = std::make_shared<Typer>(std::move(report));
    return {
        [typer](std::string_view text) { return typer->insert_text(text); },
        [typer](std::string_view from, std::string_view to) { return typer->retype(from, to); }};
}

}  // namespace tavrel::typing

#include "app/hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/modes.hpp"
#include "app/settings.hpp"
#include "util/text.hpp"

#include <X11/X.h>  // last: its macros clash with the headers above

namespace tavrel::app {

using hotkeys::Hotkey;

namespace {

// Where each extra hotkey is set, and its combination when the variable is not.
struct ExtraSetting {
    std::optional<Hotkey> ExtraHotkeys::*key;
    const char* variable;
    std::string_view fallback;
};

constexpr ExtraSetting extra_settings[] = {
    {&ExtraHotkeys::history, "TAVREL_HISTORY_HOTKEY", "alt+shift+space"},
    {&ExtraHotkeys::dictate, "TAVREL_DICTATE_HOTKEY", "alt+d"},
    {&ExtraHotkeys::record, "TAVREL_RECORD_HOTKEY", "alt+r"},
    {&ExtraHotkeys::normal, "TAVREL_NORMAL_HOTKEY", "alt+n"},
};

// What to offer when a combination is taken: ones few desktops bind, in order of preference.
constexpr std::string_view spare_hotkeys[] = {"alt+shift+t", "ctrl+alt+space", "super+space"};

// The first spare combination that is not one of the program's own and that nothing holds,
// found by grabbing each and letting it go.
std::optional<std::string_view> free_hotkey(const std::vector<Hotkey>& own) {
    for (std::string_view text : spare_hotkeys) {
        const auto key = hotkeys::parse_hotkey(text);
        if (!key || std::ranges::find(own, *key) != own.end()) continue;
        hotkeys::HotkeyService probe([](const Hotkey&, hotkeys::KeyEvent) {});
        if (probe.add(*key)) return text;
    }
    return std::nullopt;
}

}  // namespace

ExtraHotkeys extra_hotkeys() {
    ExtraHotkeys extra;
    for (const ExtraSetting& s : extra_settings) {
        extra.*s.key = settings::hotkey(s.variable, s.fallback);
    }
    return extra;
}

hotkeys::HotkeyService::Handler hotkey_handler(ExtraHotkeys extra,
                                               std::shared_ptr<runtime::ModeCell> mode,
                                               runtime::MsgSender runtime,
                                               runtime::EventSink& events, HotkeyActions actions) {
    return [extra = std::move(extra), mode = std::move(mode), runtime = std::move(runtime), &events,
            actions = std::move(actions)](const Hotkey& key, hotkeys::KeyEvent event) {
        if (event == hotkeys::KeyEvent::Released) return;
        if (key == extra.history) {
            actions.show_history();
        } else if (key == extra.dictate) {
            set_mode(events, runtime, *mode, turn::Mode{turn::Mode::Dictate{}});
        } else if (key == extra.record) {
            set_mode(events, runtime, *mode, turn::Mode{turn::Mode::Record{new_note_id()}});
        } else if (key == extra.normal) {
            set_mode(events, runtime, *mode, turn::Mode{turn::Mode::Normal{}});
        } else {
            // A full queue drops the press.
            runtime.offer(runtime::Msg{std::nullopt, turn::input::Key{}});
        }
    };
}

std::string talk_hotkey_text() {
    return settings::env_or("TAVREL_HOTKEY", "alt+space");
}

std::string for_people(std::string_view text) {
    const auto parsed = hotkeys::parse_hotkey(text);
    if (!parsed) return std::string(text);
    static constexpr std::pair<unsigned, std::string_view> modifiers[] = {
        {ControlMask, "Ctrl"}, {Mod1Mask, "Alt"}, {ShiftMask, "Shift"}, {Mod4Mask, "Super"}};
    std::string written;
    for (const auto& [mask, name] : modifiers) {
        if (parsed->modifiers & mask) written += std::string(name) + "+";
    }
    // The key as typed, capitalised: "space" → "Space", "t" → "T", "F5" stays.
    std::string key(text.substr(text.rfind('+') + 1));
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return written + key;
}

Result<void> register_hotkeys(hotkeys::HotkeyService& service, const ExtraHotkeys& extra) {
    const std::string talk_text = talk_hotkey_text();
    auto talk = hotkeys::parse_hotkey(talk_text);
    if (!talk) {
        return fail(
            fmt::format("hotkey {}: {}", tavrel::quoted(talk_text), talk.error().message()));
    }
    std::vector<Hotkey> own{*talk};
    for (const ExtraSetting& s : extra_settings) {
        if (const std::optional<Hotkey>& key = extra.*s.key) own.push_back(*key);
    }
    // Alt+Space is often taken already (window menus, launchers): say how to pick another, and
    // one that is free.
    const auto add = [&](const Hotkey& key, std::string_view text,
                         const char* variable) -> Result<void> {
        auto added = service.add(key);
        if (added) return {};
        std::string message = fmt::format("hotkey {}: {}; set {} to another combination",
                                          tavrel::quoted(text), added.error().message(), variable);
        if (const auto spare = free_hotkey(own)) message += fmt::format(", such as {}", *spare);
        return fail(std::move(message));
    };
    if (auto added = add(*talk, talk_text, "TAVREL_HOTKEY"); !added) return added;
    for (const ExtraSetting& s : extra_settings) {
        const std::optional<Hotkey>& key = extra.*s.key;
        if (!key) continue;
        if (auto added = add(*key, settings::env_or(s.variable, s.fallback), s.variable); !added) {
            return added;
        }
    }
    return {};
}

}  // namespace tavrel::app

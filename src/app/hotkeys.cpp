/*
 * Turns five configurable key combinations into program actions and hands them to whichever
 * backend takes the keys. One table ties each setting's variable, default, action name and label
 * together, and two parallel arrays of member pointers map its rows to the parsed extra keys and
 * to the functions a press runs. X11 presses arrive as a key and go through hotkey_handler; portal
 * and Shell extension presses arrive as an action name and go through portal_handler. Both end in
 * the functions built by key_actions, so a key does the same on each path. The talk key must
 * parse, while an extra key may be unset and is then left out.
 */
#include "app/hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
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

// Row order matters: talk comes first, and the extra rows follow in the order of extra_keys and
// key_action, which are indexed in step with this table. The action name is also the shortcut id
// that portal_handler looks up and the command-line option that key_bindings writes.
constexpr HotkeySetting settings_table[] = {
    {"TAVREL_HOTKEY", "alt+space", "talk: a press starts a turn, the next one ends it", "talk",
     "Talk: start or end a turn"},
    {"TAVREL_HISTORY_HOTKEY", "alt+shift+space", "opens the history; off frees the key", "history",
     "Open the history"},
    {"TAVREL_DICTATE_HOTKEY", "alt+d", "switches to dictation (typed); off frees the key",
     "dictate", "Switch to dictation"},
    {"TAVREL_RECORD_HOTKEY", "alt+r", "switches to a new note; off frees the key", "record",
     "Switch to a new note"},
    {"TAVREL_NORMAL_HOTKEY", "alt+n", "switches back to conversation; off frees the key", "normal",
     "Switch back to conversation"},
};
constexpr const HotkeySetting& talk_setting = settings_table[0];

// The extra hotkeys, in the order of their settings after the talk key's.
constexpr std::optional<Hotkey> ExtraHotkeys::*extra_keys[] = {
    &ExtraHotkeys::history, &ExtraHotkeys::dictate, &ExtraHotkeys::record, &ExtraHotkeys::normal};
// Four extra keys plus the talk row make five settings. This checks the counts only, so two
// swapped entries would still compile and bind a key to the wrong setting.
static_assert(std::size(extra_keys) + 1 == std::size(settings_table));

// What each key does, in the order of their settings.
constexpr std::function<void()> KeyActions::*key_action[] = {
    &KeyActions::talk, &KeyActions::history, &KeyActions::dictate, &KeyActions::record,
    &KeyActions::normal};
// As above, only the number of entries is checked; their order has to be kept by hand.
static_assert(std::size(key_action) == std::size(settings_table));

// What to offer when a combination is taken: ones few desktops bind, in order of preference.
constexpr std::string_view spare_hotkeys[] = {"alt+shift+t", "ctrl+alt+space", "super+space"};

// The first spare combination that is not one of the program's own and that nothing holds,
// found by grabbing each and letting it go.
std::optional<std::string_view> free_hotkey(const std::vector<Hotkey>& own) {
    for (std::string_view text : spare_hotkeys) {
        const auto key = hotkeys::parse_hotkey(text);
        // The program's own keys are skipped even if not yet grabbed, since a probe would find
        // those free. With dictation set to alt+shift+t, for example, the search moves on to
        // ctrl+alt+space.
        if (!key || std::ranges::find(own, *key) != own.end()) continue;
        // The probe lives for one pass of the loop, so its grab does not outlast the check. Its
        // handler is empty because no press is wanted from it.
        hotkeys::HotkeyService probe([](const Hotkey&, hotkeys::KeyEvent) {});
        if (probe.add(*key)) return text;
    }
    return std::nullopt;
}

// The talk key as configured; start-up stops when it does not parse.
Result<Hotkey> talk_hotkey() {
    const std::string text = talk_hotkey_text();
    auto talk = hotkeys::parse_hotkey(text);
    if (!talk)
        return fail(fmt::format("hotkey {}: {}", tavrel::quoted(text), talk.error().message()));
    return *talk;
}

// Each hotkey that is set, as `make` writes it with its setting: the talk key first. Fails when
// the talk key does not parse.
template <class Make>
auto keys_that_are_set(const ExtraHotkeys& extra, Make make)
    -> Result<std::vector<decltype(make(talk_setting, Hotkey{}))>> {
    auto talk = talk_hotkey();
    if (!talk) return std::unexpected(talk.error());
    std::vector<decltype(make(talk_setting, Hotkey{}))> keys{make(talk_setting, *talk)};
    for (std::size_t i = 0; i < std::size(extra_keys); ++i) {
        // An unset key adds nothing, so the result can be shorter than the table, and positions in
        // it do not match table rows.
        if (const std::optional<Hotkey>& key = extra.*extra_keys[i]) {
            keys.push_back(make(settings_table[i + 1], *key));
        }
    }
    return keys;
}

}  // namespace

std::span<const HotkeySetting> hotkey_settings() {
    return settings_table;
}

ExtraHotkeys extra_hotkeys() {
    ExtraHotkeys extra;
    for (std::size_t i = 0; i < std::size(extra_keys); ++i) {
        const HotkeySetting& s = settings_table[i + 1];
        // Row i + 1 belongs to extra key i, because row 0 is the talk key: i = 1 reads
        // TAVREL_DICTATE_HOTKEY into `dictate`.
        extra.*extra_keys[i] = settings::hotkey(s.variable, s.fallback);
    }
    return extra;
}

KeyActions key_actions(std::shared_ptr<runtime::ModeCell> mode, runtime::MsgSender runtime,
                       HotkeyActions actions) {
    // Wraps a mode change as a press action. The mode is made at the press rather than here, so
    // each press of the record key gets its own new_note_id(). The lambdas hold the shared mode
    // cell by value and so keep it alive.
    const auto to = [mode, runtime](auto make) {
        return [mode, runtime, make] { set_mode(runtime, *mode, make()); };
    };
    return {
        // A full queue drops the press.
        .talk =
            [runtime] {
                runtime.offer(runtime::Msg{std::nullopt, turn::input::Key{}});
            },
        .history = std::move(actions.show_history),
        .dictate = to([] { return turn::Mode{turn::Mode::Dictate{}}; }),
        .record = to([] { return turn::Mode{turn::Mode::Record{new_note_id()}}; }),
        .normal = to([] { return turn::Mode{turn::Mode::Normal{}}; }),
    };
}

hotkeys::HotkeyService::Handler hotkey_handler(ExtraHotkeys extra,
                                               std::shared_ptr<runtime::ModeCell> mode,
                                               runtime::MsgSender runtime, HotkeyActions actions) {
    return [extra = std::move(extra),
            act = key_actions(std::move(mode), std::move(runtime), std::move(actions))](
               const Hotkey& key, hotkeys::KeyEvent event) {
        if (event == hotkeys::KeyEvent::Released) return;
        // Comparing with an unset optional is false, so an unset key cannot match. If two extra
        // keys share a combination, the first in this chain wins.
        if (key == extra.history) {
            act.history();
        } else if (key == extra.dictate) {
            act.dictate();
        } else if (key == extra.record) {
            act.record();
        } else if (key == extra.normal) {
            act.normal();
        } else {
            // The handler is not given the talk combination: whatever matches no extra key counts
            // as talk. Another key added to the service needs a branch above, or it would start
            // turns.
            act.talk();
        }
    };
}

Result<std::vector<hotkeys::PortalShortcut>> portal_shortcuts(const ExtraHotkeys& extra) {
    // The action name becomes the shortcut's id, which is what portal_handler compares with the
    // table when a press comes back.
    return keys_that_are_set(extra, [](const HotkeySetting& s, const Hotkey& key) {
        return hotkeys::PortalShortcut{std::string(s.action), std::string(s.label),
                                       hotkeys::portal_trigger(key)};
    });
}

Result<std::vector<shell_extension::Key>> shell_keys(const ExtraHotkeys& extra) {
    return keys_that_are_set(extra, [](const HotkeySetting& s, const Hotkey& key) {
        return shell_extension::Key{std::string(s.action), hotkeys::accelerator(key)};
    });
}

hotkeys::PortalShortcuts::Handler portal_handler(std::shared_ptr<runtime::ModeCell> mode,
                                                 runtime::MsgSender runtime,
                                                 HotkeyActions actions) {
    return [act = key_actions(std::move(mode), std::move(runtime), std::move(actions))](
               std::string_view id, hotkeys::KeyEvent event) {
        if (event == hotkeys::KeyEvent::Released) return;
        for (std::size_t i = 0; i < std::size(settings_table); ++i) {
            // An id that is in no row does nothing here, unlike hotkey_handler, where an unmatched
            // key means talk.
            if (settings_table[i].action == id) (act.*key_action[i])();
        }
    };
}

std::string talk_hotkey_text() {
    return settings::env_or(talk_setting.variable, talk_setting.fallback);
}

std::string how_to_talk() {
    return fmt::format("press {} and speak", for_people(talk_hotkey_text()));
}

std::string for_people(std::string_view text) {
    const auto parsed = hotkeys::parse_hotkey(text);
    // Unparsed text is returned unchanged, so how_to_talk still shows what the user wrote.
    if (!parsed) return std::string(text);
    // The order of this array is the order of the output, whatever order the text had. For
    // "alt+ctrl+t" the loop writes "Ctrl+Alt+", then the part after the last plus sign, "t", is
    // added as "T". Text without a plus sign is taken whole.
    static constexpr std::pair<unsigned, std::string_view> modifiers[] = {
        {ControlMask, "Ctrl"}, {Mod1Mask, "Alt"}, {ShiftMask, "Shift"}, {Mod4Mask, "Super"}};
    std::string written;
    for (const auto& [mask, name] : modifiers) {
        if (parsed->modifiers & mask) written += std::string(name) + "+";
    }
    // The key as typed, capitalised: "space" → "Space", "t" → "T", "F5" stays.
    std::string key(text.substr(text.rfind('+') + 1));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return written + key;
}

std::vector<KeyBinding> key_bindings(const ExtraHotkeys& extra, std::string_view program) {
    const auto command = [program](const HotkeySetting& s) {
        return fmt::format("{} --{}", program, s.action);
    };
    // The talk binding is listed without being parsed, so this cannot fail as portal_shortcuts and
    // shell_keys can. For the program "tavrel" its command is "tavrel --talk".
    std::vector<KeyBinding> bindings{{talk_hotkey_text(), command(talk_setting)}};
    for (std::size_t i = 0; i < std::size(extra_keys); ++i) {
        const HotkeySetting& s = settings_table[i + 1];
        if (extra.*extra_keys[i]) {
            // The text as configured is shown, not the parsed key; the parsed one only decides
            // whether the row appears.
            bindings.push_back({settings::env_or(s.variable, s.fallback), command(s)});
        }
    }
    return bindings;
}

Result<void> register_hotkeys(hotkeys::HotkeyService& service, const ExtraHotkeys& extra) {
    // The text is kept beside the parsed key so that an error can quote the combination as the
    // user wrote it.
    const std::string talk_text = talk_hotkey_text();
    auto talk = talk_hotkey();
    if (!talk) return std::unexpected(talk.error());
    // Collects all the program's keys before the first grab, so that a spare offered for the talk
    // key is not one that an extra key is about to take.
    std::vector<Hotkey> own{*talk};
    for (auto key : extra_keys) {
        if (const std::optional<Hotkey>& set = extra.*key) own.push_back(*set);
    }
    // Alt+Space is often taken already (window menus, launchers): say how to pick another, and
    // one that is free.
    const auto add = [&](const Hotkey& key, std::string_view text,
                         const char* variable) -> Result<void> {
        auto added = service.add(key);
        if (added) return {};
        std::string message = fmt::format("hotkey {}: {}; set {} to another combination",
                                          tavrel::quoted(text), added.error().message(), variable);
        // Looked for only after a grab has failed. When no spare is free, the message leaves out
        // the suggestion and shows "<combination>" in the line to write.
        const auto spare = free_hotkey(own);
        if (spare) message += fmt::format(", such as {}", *spare);
        // Set in a terminal, it is gone when the menu or the login starts Tavrel: those read the
        // session's environment.
        const std::string setting =
            fmt::format("{}={}", variable, spare ? *spare : std::string_view("<combination>"));
        message += fmt::format(
            "; for the menu entry too, write {0} in ~/.config/environment.d/tavrel.conf (systemd "
            "user sessions) or export {0} in ~/.xsessionrc (plain X sessions), and log in again",
            setting);
        return fail(std::move(message));
    };
    // The talk key is grabbed first, and the first failure ends registration. Keys added before it
    // are not removed from the service here.
    if (auto added = add(*talk, talk_text, talk_setting.variable); !added) return added;
    for (std::size_t i = 0; i < std::size(extra_keys); ++i) {
        const HotkeySetting& s = settings_table[i + 1];
        const std::optional<Hotkey>& key = extra.*extra_keys[i];
        if (!key) continue;
        if (auto added = add(*key, settings::env_or(s.variable, s.fallback), s.variable); !added) {
            return added;
        }
    }
    return {};
}

}  // namespace tavrel::app

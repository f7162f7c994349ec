#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/portal_shortcuts.hpp"
#include "hotkeys/service.hpp"
#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "shell_extension/client.hpp"
#include "util/error.hpp"

// The program's hotkeys: which combinations, what a press does, and their registration.
namespace tavrel::app {

// Where a hotkey is set, its combination when the variable is not, and what a press does.
struct HotkeySetting {
    const char* variable;
    std::string_view fallback;
    std::string_view does;
    std::string_view action;  // the running program's action of the same effect: tavrel --ACTION
    std::string_view label;   // what a desktop's shortcut settings list it as
};

// Every hotkey's setting: the talk key's first, then the extra ones'.
std::span<const HotkeySetting> hotkey_settings();

// The four optional hotkeys besides the talk key; one that did not parse is unset.
struct ExtraHotkeys {
    std::optional<hotkeys::Hotkey> history;
    std::optional<hotkeys::Hotkey> dictate;
    std::optional<hotkeys::Hotkey> record;
    std::optional<hotkeys::Hotkey> normal;
};

// The extra hotkeys as the environment sets them, or their defaults.
ExtraHotkeys extra_hotkeys();

struct HotkeyActions {
    std::function<void()> show_history;
};

// What each hotkey does; the running program's bus actions do the same.
struct KeyActions {
    std::function<void()> talk, history, dictate, record, normal;
};
KeyActions key_actions(std::shared_ptr<runtime::ModeCell> mode, runtime::MsgSender runtime,
                       HotkeyActions actions);

// What a hotkey press does: history, the three modes, else the talk key. Releases do nothing.
hotkeys::HotkeyService::Handler hotkey_handler(ExtraHotkeys extra,
                                               std::shared_ptr<runtime::ModeCell> mode,
                                               runtime::MsgSender runtime, HotkeyActions actions);

// Where the desktop portal takes the keys: each hotkey that is set, under its action's name and
// described by what it does. Fails when the talk key does not parse.
Result<std::vector<hotkeys::PortalShortcut>> portal_shortcuts(const ExtraHotkeys& extra);

// What the GNOME Shell extension binds: each hotkey that is set, under its action's name, as a
// GNOME accelerator. Fails when the talk key does not parse. Its presses do what the portal's do
// (portal_handler).
Result<std::vector<shell_extension::Key>> shell_keys(const ExtraHotkeys& extra);

// What a press of the portal's shortcut `id` (an action's name) does; releases do nothing.
hotkeys::PortalShortcuts::Handler portal_handler(std::shared_ptr<runtime::ModeCell> mode,
                                                 runtime::MsgSender runtime, HotkeyActions actions);

// The talk key's combination as configured: TAVREL_HOTKEY, else "alt+space".
std::string talk_hotkey_text();

// How to start a turn, with the talk key as configured: "press Alt+Space and speak".
std::string how_to_talk();

// A combination as people read it: "alt+space" → "Alt+Space", "alt+ctrl+t" → "Ctrl+Alt+T"
// (modifiers in their usual order). Text that does not parse is given back as it is.
std::string for_people(std::string_view text);

// Where no program may register keys, what the user binds in the desktop's settings: each key
// that is set, with the command that does what the key would, "PROGRAM --ACTION".
struct KeyBinding {
    std::string keys;  // as set: "alt+space"
    std::string command;
};
std::vector<KeyBinding> key_bindings(const ExtraHotkeys& extra, std::string_view program);

// Grabs the talk key (TAVREL_HOTKEY, else Alt+Space) and the extra ones. A combination that
// does not parse or that another program holds fails, saying which variable picks another and,
// when one of a few spare combinations is free, that one.
Result<void> register_hotkeys(hotkeys::HotkeyService& service, const ExtraHotkeys& extra);

}  // namespace tavrel::app

#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "hotkeys/service.hpp"
#include "runtime/events.hpp"
#include "runtime/msg.hpp"
#include "runtime/shared.hpp"

// What the hotkeys change or announce on the vesk: the mode, and short messages on its line.
namespace tavrel::shell {

// Makes `mode` the current one. Only a real change is logged and announced (mode and an empty
// line); every record press is one, since each brings a new note.
void set_mode(EventSink& events, runtime::ModeCell& cell, Mode mode);

// A new note identifier: a random UUID, lower case, hyphenated.
std::string new_note_id();

// Shows `text` on the vesk line; 8 s later the runtime clears it if the vesk is then at rest.
void say(EventSink& events, const MsgSender& runtime, const boost::asio::any_io_executor& executor,
         std::string_view text);

// The four optional hotkeys besides the talk key; one that did not parse is unset.
struct ExtraHotkeys {
    std::optional<Hotkey> history;
    std::optional<Hotkey> dictate;
    std::optional<Hotkey> record;
    std::optional<Hotkey> normal;
};

struct HotkeyActions {
    std::function<void()> show_history;
};

// What a hotkey press does: history, the three modes, else the talk key. Releases do nothing.
HotkeyService::Handler hotkey_handler(ExtraHotkeys extra, std::shared_ptr<runtime::ModeCell> mode,
                                      MsgSender runtime, EventSink& events, HotkeyActions actions);

}  // namespace tavrel::shell

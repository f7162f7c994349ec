#pragma once

#include <string>
#include <string_view>

#include "runtime/events.hpp"
#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "turn/mode.hpp"

// What the hotkeys and the updater change or announce on the vesk: the mode, and short
// messages on its line.
namespace tavrel::app {

// Makes `mode` the current one. Only a real change is logged and announced (mode and an empty
// line, then the mode's line said: "Dictation — press Alt+Space and speak", with the talk key
// as configured); every record press is one, since each brings a new note. Any thread.
void set_mode(runtime::EventSink& events, const runtime::MsgSender& runtime,
              runtime::ModeCell& cell, turn::Mode mode);

// A new note identifier: a random UUID, lower case, hyphenated.
std::string new_note_id();

// Shows `text` on the vesk line; 8 s later the runtime clears it if the vesk is then at rest.
// Any thread: the time is kept on the runtime.
void say(runtime::EventSink& events, const runtime::MsgSender& runtime, std::string_view text);

}  // namespace tavrel::app

#pragma once

#include <string>

#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "turn/mode.hpp"

// What the hotkeys and the updater change or announce on the vesk: the mode, and short
// messages on its line. The runtime shows both, in order with the turn's own lines.
namespace tavrel::app {

// Makes `mode` the current one. Only a real change is logged and announced (mode and an empty
// line, then the mode's line: "Dictation — press Alt+Space and speak", with the talk key as
// configured); every record press is one, since each brings a new note. Any thread; changes
// from one thread are announced in their order; a full runtime queue drops the announcement.
void set_mode(const runtime::MsgSender& runtime, runtime::ModeCell& cell, turn::Mode mode);

// A new note identifier: a random UUID, lower case, hyphenated.
std::string new_note_id();

// Shows `text` on the vesk line; the runtime clears it a while later if the vesk is then at
// rest. Any thread; never waits: a full runtime queue drops it.
void say(const runtime::MsgSender& runtime, std::string text);

}  // namespace tavrel::app

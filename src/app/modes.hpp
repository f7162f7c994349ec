#pragma once

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/events.hpp"
#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "turn/mode.hpp"

// What the hotkeys and the updater change or announce on the vesk: the mode, and short
// messages on its line.
namespace tavrel::app {

// Makes `mode` the current one. Only a real change is logged and announced (mode and an empty
// line); every record press is one, since each brings a new note.
void set_mode(runtime::EventSink& events, runtime::ModeCell& cell, turn::Mode mode);

// A new note identifier: a random UUID, lower case, hyphenated.
std::string new_note_id();

// Shows `text` on the vesk line; 8 s later the runtime clears it if the vesk is then at rest.
void say(runtime::EventSink& events, const runtime::MsgSender& runtime,
         const boost::asio::any_io_executor& executor, std::string_view text);

}  // namespace tavrel::app

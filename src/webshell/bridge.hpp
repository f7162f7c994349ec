#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "util/error.hpp"

// The `window.tavrel` bridge between pages and the shell. Pages reach the shell only through a
// relay that lives in a script world of its own in the top frame: the page's script and the
// relay talk through `document` events, the relay and the shell through a message handler
// registered in that world alone, so subframes and other worlds cannot reach it.
namespace tavrel::webshell::bridge {

inline constexpr const char* world = "tavrel-bridge";
inline constexpr const char* handler = "tavrel";

// For every frame's page world at document start: defines `window.tavrel` (invoke, listen).
// In subframes every call to their own object is refused without reaching the shell; a frame of
// the top page's origin can reach the top frame's object, as it can the rest of that page, and
// calls with the rights of that origin.
const char* page_script();
// For the top frame's bridge world at document start: forwards calls and events.
const char* relay_script();

struct Message {
    boost::json::value id;  // a number
    std::string command;
    boost::json::value args;
};
struct Malformed {
    boost::json::value id;  // null when the message names none
    std::string why;
};
// What the relay posts, as the page wrote it: {"id": number, "command": text, "args": any}.
std::expected<Message, Malformed> parse_message(std::string_view text);

// What the relay hands back: {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"};
// without "id" when it is null.
std::string reply(const Result<boost::json::value>& result, const boost::json::value& id = nullptr);

// What an event is to the relay: {"event": text, "payload": payload}. `payload` is JSON.
std::string event_message(std::string_view event, std::string_view payload);
// Run in the bridge world as the body of a function of `message` (an event_message): delivers it
// to the page's listeners. The same text for every event, so that the engine compiles it once
// instead of keeping a script of every event it was sent.
inline constexpr const char* event_function = "globalThis.tavrelRelay?.event(message);";

}  // namespace tavrel::webshell::bridge

#pragma once

#include <chrono>
#include <functional>
#include <string_view>

// Whether the local server (server/tavrel-server) answers at its own address on this computer,
// to name it where the configured server cannot be reached. Main thread only.
namespace tavrel::windows {

// The local server's address, as TAVREL_SERVER names it.
inline constexpr std::string_view local_server_address = "ws://127.0.0.1:8080";

// Asks the local server's address alone (no proxy, no redirect) for its connect page, and
// hands whether the local server answered to `answer` on the main loop, within `within` at the
// latest.
void probe_local_server(std::function<void(bool answered)> answer,
                        std::chrono::milliseconds within = std::chrono::seconds(2));

// Whether an answer to GET /connect is the local server's: it names itself "tavrel-server" in
// its Server header.
bool is_local_server_answer(unsigned status, std::string_view server_header);

// Whether a server address names this computer (localhost, ::1 or 127.0.0.0/8): a server the
// user runs here and chose, for which another local one is no way out.
bool on_this_computer(std::string_view server_url);

}  // namespace tavrel::windows

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

// The start-up question to the server: does an action wait for the user at the gate?
namespace tavrel::runtime {

// The body of the server's answer: a JSON object whose "line" is shown on the vesk. Other
// members are ignored; a missing or repeated "line" is invalid.
struct PendingAction {
    std::string line;
};

Result<PendingAction> parse_pending_action(std::string_view body);

inline constexpr std::chrono::milliseconds pending_time_limit = std::chrono::seconds(15);

// GET `server_url` + "/pending" with the bearer token; `limit` bounds the whole request. The
// waiting action's line, or none when nothing waits or the question failed (each case logged).
boost::asio::awaitable<std::optional<std::string>> fetch_pending(
    std::string server_url, std::string token,
    std::chrono::milliseconds limit = pending_time_limit);

// Copies the session token out of its store; none until the user has signed in.
using TokenReader = std::function<std::optional<std::string>()>;
// Hands the gate input with this line to the runtime, waiting for room; false once it has closed.
using GateSender = std::function<boost::asio::awaitable<bool>(std::string line)>;

// The start-up task: looks for a token every `poll` until there is one, asks once, and sends the
// line of a waiting action to the gate. Never retried.
boost::asio::awaitable<void> ask_pending(TokenReader token, std::string server_url, GateSender send,
                                         std::chrono::milliseconds poll = std::chrono::seconds(1),
                                         std::chrono::milliseconds limit = pending_time_limit);

}  // namespace tavrel::runtime

/*
 * Asks the server once, at start, whether an action is waiting and hands its line to the gate.
 * ask_pending waits for a token, fetch_pending makes the request, and parse_pending_action checks
 * the body. A failure at any step of the request is logged and becomes "no line", so nothing is
 * sent.
 */
#include "runtime/pending.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/fetch.hpp"
#include "util/json_object.hpp"
#include "util/log.hpp"

namespace tavrel::runtime {

namespace asio = boost::asio;

Result<PendingAction> parse_pending_action(std::string_view body) {
    auto parsed = parse_object(body);
    if (!parsed) return std::unexpected(parsed.error());
    // A Boost.JSON object holds each key once, so a repeated member can only be seen in the
    // separate set.
    if (parsed->repeated.contains("line")) return fail("\"line\" is given twice");
    const auto* line = parsed->object.if_contains("line");
    if (!line) return fail("\"line\" is missing");
    if (!line->is_string()) return fail("\"line\" is not a string");
    return PendingAction{std::string(line->as_string())};
}

asio::awaitable<std::optional<std::string>> fetch_pending(std::string server_url, std::string token,
                                                          std::chrono::milliseconds limit) {
    net::FetchRequest request{server_url + "/pending", {}, {limit, limit, 1 << 20, 5}};
    request.headers.emplace_back(std::string("Authorization"), "Bearer " + token);
    auto response = co_await net::fetch(std::move(request));
    if (!response) {
        log::program().warn("asking for a pending action: {}", response.error().chain());
        co_return std::nullopt;
    }
    // Any other status counts as nothing pending, and its body is not looked at.
    if (response->status != 200) {
        log::program().info("nothing pending at start ({})", response->status_line());
        co_return std::nullopt;
    }
    // The body can have failed even with status 200. Its error goes into the same Result, so one
    // branch logs both that and a malformed answer.
    Result<PendingAction> action = response->body ? parse_pending_action(*response->body)
                                                  : std::unexpected(response->body.error());
    if (!action) {
        log::program().warn("reading the pending action: {}", action.error().chain());
        co_return std::nullopt;
    }
    log::program().info("an action waits at the gate since before the start");
    co_return std::move(action->line);
}

asio::awaitable<void> ask_pending(TokenReader token, std::string server_url, GateSender send,
                                  std::chrono::milliseconds poll, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto current = token();
    // Has no time limit: it goes on until the user signs in. The first lookup comes before the
    // first wait, so a stored token is used without delay.
    while (!current) {
        timer.expires_after(poll);
        co_await timer.async_wait(asio::use_awaitable);
        current = token();
    }
    auto line = co_await fetch_pending(std::move(server_url), std::move(*current), limit);
    if (line) co_await send(std::move(*line));
}

}  // namespace tavrel::runtime

#include "app/modes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fmt/format.h>

#include "app/hotkeys.hpp"
#include "util/log.hpp"

namespace tavrel::app {

namespace asio = boost::asio;

namespace {

// How long a said line stays before the runtime may clear it.
constexpr std::chrono::milliseconds line_time = std::chrono::seconds(8);

runtime::Msg line_expired() {
    return runtime::Msg{std::nullopt, turn::input::LineExpired{}};
}

// The mode as the vesk's line names it.
std::string_view mode_name(const turn::Mode& mode) {
    if (std::holds_alternative<turn::Mode::Dictate>(mode.value)) return "Dictation";
    if (std::holds_alternative<turn::Mode::Record>(mode.value)) return "Notes";
    return "Conversation";
}

// A mode key only switches: the line says what starts the turn.
std::string mode_line(const turn::Mode& mode) {
    return fmt::format("{} — {}", mode_name(mode), how_to_talk());
}

}  // namespace

void set_mode(runtime::EventSink& events, const runtime::MsgSender& runtime,
              runtime::ModeCell& cell, turn::Mode mode) {
    bool changed = false;
    const std::string line = mode_line(mode);
    cell.update([&](turn::Mode& current) {
        if (current == mode) return;
        log::program().info("mode {}", mode.debug());
        // Emitting only queues the events, so the lock is not held across a wait.
        runtime::emit_mode(events, mode);
        runtime::emit_line(events, "");
        current = std::move(mode);
        changed = true;
    });
    if (changed) say(events, runtime, line);
}

std::string new_note_id() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

void say(runtime::EventSink& events, const runtime::MsgSender& runtime, std::string_view text) {
    runtime::emit_line(events, text);
    asio::co_spawn(
        runtime.executor(),
        [runtime]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, line_time);
            co_await timer.async_wait(asio::use_awaitable);
            runtime::Msg msg = line_expired();
            co_await runtime.send(std::move(msg));
        },
        asio::detached);
}

}  // namespace tavrel::app

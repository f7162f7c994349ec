#include "app/modes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "util/log.hpp"

namespace tavrel::app {

namespace asio = boost::asio;

void set_mode(runtime::EventSink& events, runtime::ModeCell& cell, turn::Mode mode) {
    cell.update([&](turn::Mode& current) {
        if (current == mode) return;
        log::program().info("mode {}", mode.debug());
        // Emitting only queues the events, so the lock is not held across a wait.
        runtime::emit_mode(events, mode);
        runtime::emit_line(events, "");
        current = std::move(mode);
    });
}

std::string new_note_id() {
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

void say(runtime::EventSink& events, const runtime::MsgSender& runtime,
         const asio::any_io_executor& executor, std::string_view text) {
    runtime::emit_line(events, text);
    asio::co_spawn(
        executor,
        [runtime]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(8));
            co_await timer.async_wait(asio::use_awaitable);
            runtime::Msg msg{std::nullopt, turn::input::LineExpired{}};
            co_await runtime.send(std::move(msg));
        },
        asio::detached);
}

}  // namespace tavrel::app

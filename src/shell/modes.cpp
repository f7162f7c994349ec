/*
 * Turns hotkey presses into mode changes, a history window or a talk key message, and shows short
 * texts that expire. The handler compares a press with the optional keys, then calls set_mode,
 * which writes the shared cell, or offers input::Key to the runtime channel. say uses the same
 * channel, but sends from a coroutine after its delay.
 */
#include "shell/modes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "util/log.hpp"

namespace tavrel::shell {

namespace asio = boost::asio;

void set_mode(EventSink& events, runtime::ModeCell& cell, Mode mode) {
    // Comparing, announcing and storing under one lock keeps the announcements in the order in
    // which the modes are stored.
    cell.update([&](Mode& current) {
        if (current == mode) return;
        log::program().info("mode {}", mode.debug());
        // Emitting only queues the events, so the lock is not held across a wait.
        emit_mode(events, mode);
        emit_line(events, "");
        current = std::move(mode);
    });
}

std::string new_note_id() {
    // A generator must not be used by two threads at once, so each thread has its own.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

// The coroutine outlives this call, so it captures the sender by value and touches neither events
// nor text.
void say(EventSink& events, const MsgSender& runtime, const asio::any_io_executor& executor,
         std::string_view text) {
    emit_line(events, text);
    asio::co_spawn(
        executor,
        [runtime]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(8));
            co_await timer.async_wait(asio::use_awaitable);
            Msg msg{std::nullopt, input::LineExpired{}};
            co_await runtime.send(std::move(msg));
        },
        asio::detached);
}

HotkeyService::Handler hotkey_handler(ExtraHotkeys extra, std::shared_ptr<runtime::ModeCell> mode,
                                      MsgSender runtime, EventSink& events, HotkeyActions actions) {
    return [extra = std::move(extra), mode = std::move(mode), runtime = std::move(runtime), &events,
            actions = std::move(actions)](const Hotkey& key, KeyEvent event) {
        if (event == KeyEvent::Released) return;
        // An unset optional equals no key, so the branch of a missing hotkey is never taken.
        if (key == extra.history) {
            actions.show_history();
        } else if (key == extra.dictate) {
            set_mode(events, *mode, Mode{Mode::Dictate{}});
        } else if (key == extra.record) {
            set_mode(events, *mode, Mode{Mode::Record{new_note_id()}});
        } else if (key == extra.normal) {
            set_mode(events, *mode, Mode{Mode::Normal{}});
        } else {
            runtime.offer(Msg{std::nullopt, input::Key{}});  // a full queue drops the press
        }
    };
}

}  // namespace tavrel::shell

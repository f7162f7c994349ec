#include "runtime/forwarder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "util/overloaded.hpp"

namespace tavrel::runtime {
namespace {

namespace asio = boost::asio;

// The input for every event but audio, which the forwarder handles itself.
Input to_input(Event::Transcript t) {
    return input::Transcript{std::move(t.final), std::move(t.interim)};
}
Input to_input(Event::Reply r) {
    return input::Reply{std::move(r.text)};
}
Input to_input(Event::Acting a) {
    return input::Acting{std::move(a.what)};
}
Input to_input(Event::Insert i) {
    return input::Insert{std::move(i.text)};
}
Input to_input(Event::Replace r) {
    return input::Replace{std::move(r.from), std::move(r.to)};
}
Input to_input(Event::Needs n) {
    return input::Needs{std::move(n.text)};
}
Input to_input(Event::Endpoint) {
    return input::Endpoint{};
}
Input to_input(Event::Finished) {
    return input::Finished{};
}

asio::awaitable<void> forward(EventReceiver events, MsgSender runtime,
                              std::shared_ptr<EventSink> sink, std::uint64_t gen) {
    bool audio_seen = false;
    while (auto item = co_await events.receive()) {
        if (!*item) {
            Msg msg{gen, input::Failed{item->error().message()}};
            co_await runtime.send(std::move(msg));
            co_return;
        }
        Event& event = **item;
        if (auto* audio = std::get_if<Event::Audio>(&event.value)) {
            sink->emit(event::audio, audio_payload(gen, audio->bytes));
            if (!std::exchange(audio_seen, true)) {
                Msg msg{gen, input::AudioStarted{}};
                co_await runtime.send(std::move(msg));
            }
            continue;
        }
        const bool finished = std::holds_alternative<Event::Finished>(event.value);
        Input in = std::visit(Overloaded{
                                  [](Event::Audio&) -> Input { std::unreachable(); },
                                  [](auto& e) -> Input { return to_input(std::move(e)); },
                              },
                              event.value);
        Msg msg{gen, std::move(in)};
        co_await runtime.send(std::move(msg));
        if (finished) co_return;
    }
    Msg msg{gen, input::Failed{"connection to the server was lost"}};
    co_await runtime.send(std::move(msg));
}

}  // namespace

void start_forwarder(asio::any_io_executor executor, EventReceiver events, MsgSender runtime,
                     std::shared_ptr<EventSink> sink, std::uint64_t gen) {
    asio::co_spawn(executor, forward(std::move(events), std::move(runtime), std::move(sink), gen),
                   asio::detached);
}

}  // namespace tavrel::runtime

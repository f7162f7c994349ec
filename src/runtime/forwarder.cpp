/*
 * Carries the events of one generation from the link to the runtime as turn inputs, and its audio
 * to the pages. A single coroutine on the strand takes them one at a time, so they are passed on
 * in the order received. Audio goes straight to the sink, and only the first chunk emitted is made
 * known to the runtime; other events pass through to_input and are sent in a Msg tagged with
 * `gen`. An error, or a receiver that ends before Finished, reaches the runtime as Failed.
 */
#include "runtime/forwarder.hpp"

#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "util/overloaded.hpp"

namespace tavrel::runtime {
namespace {

namespace asio = boost::asio;

// The input for every event but audio, which the forwarder handles itself.
turn::Input to_input(link::Event::Transcript t) {
    return turn::input::Transcript{std::move(t.final), std::move(t.interim)};
}
turn::Input to_input(link::Event::Reply r) {
    return turn::input::Reply{std::move(r.text)};
}
turn::Input to_input(link::Event::Acting a) {
    return turn::input::Acting{std::move(a.what)};
}
// The edits, one type on both sides.
template <class Edit>
requires std::is_constructible_v<turn::Input, Edit> turn::Input to_input(Edit e) {
    // Event types that turn::Input can hold directly pass through unchanged.
    return e;
}
turn::Input to_input(link::Event::Needs n) {
    return turn::input::Needs{std::move(n.text)};
}
turn::Input to_input(link::Event::Endpoint) {
    return turn::input::Endpoint{};
}
turn::Input to_input(link::Event::Finished) {
    return turn::input::Finished{};
}

asio::awaitable<void> forward(link::EventReceiver events, MsgSender runtime,
                              std::shared_ptr<EventSink> sink, std::uint64_t gen,
                              std::shared_ptr<AudioGen> playing) {
    bool audio_seen = false;
    while (auto item = co_await events.receive()) {
        if (!*item) {
            Msg msg{gen, turn::input::Failed{item->error().message()}};
            co_await runtime.send(std::move(msg));
            co_return;
        }
        link::Event& event = **item;
        if (auto* audio = std::get_if<link::Event::Audio>(&event.value)) {
            // A reply cut off or replaced is never heard, not even a chunk still in flight.
            // No wait between the check and the emit: the loop cannot stop the audio in between.
            if (!playing->may_play(gen)) continue;
            sink->emit(event::audio, audio_payload(gen, audio->bytes));
            // Set only by a chunk that was emitted, so chunks skipped above never announce audio
            // that no page was sent.
            if (!std::exchange(audio_seen, true)) {
                Msg msg{gen, turn::input::AudioStarted{}};
                co_await runtime.send(std::move(msg));
            }
            continue;
        }
        const bool finished = std::holds_alternative<link::Event::Finished>(event.value);
        // Audio has already left through the continue above. Another event type without a to_input
        // overload would not compile here.
        turn::Input in =
            std::visit(Overloaded{
                           [](link::Event::Audio&) -> turn::Input { std::unreachable(); },
                           [](auto& e) -> turn::Input { return to_input(std::move(e)); },
                       },
                       event.value);
        Msg msg{gen, std::move(in)};
        co_await runtime.send(std::move(msg));
        // Leaving here keeps the receiver's later end from being reported as a lost connection.
        if (finished) co_return;
    }
    Msg msg{gen, turn::input::Failed{"connection to the server was lost"}};
    co_await runtime.send(std::move(msg));
}

}  // namespace

void start_forwarder(TurnStrand strand, link::EventReceiver events, MsgSender runtime,
                     std::shared_ptr<EventSink> sink, std::uint64_t gen,
                     std::shared_ptr<AudioGen> playing) {
    // Detached: nobody waits for the coroutine, so its outcome is known only from the messages it
    // sends.
    asio::co_spawn(
        std::move(strand),
        forward(std::move(events), std::move(runtime), std::move(sink), gen, std::move(playing)),
        asio::detached);
}

}  // namespace tavrel::runtime

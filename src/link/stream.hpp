#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "link/messages.hpp"
#include "util/error.hpp"

// One turn's WebSocket session with the server. Nothing here logs, blocks or fails at the
// call: every network failure arrives as the last item of the event queue. A turn, from the
// runtime's loop:
//
//   auto [sender, receiver] = make_event_queue(executor);
//   Stream stream = Stream::open(executor, address, token, std::move(sender));
//   // a forwarder task: while (auto item = co_await receiver.receive()) { … }
//   stream.context(json);  stream.audio(std::move(block));  stream.end();
namespace tavrel::link {

struct EventQueue;
struct OutgoingQueue;

class EventReceiver;

// The link's end of the event queue: held by the session until it ends, used by one task.
class EventSender {
  public:
    EventSender(EventSender&&) noexcept = default;
    EventSender& operator=(EventSender&&) noexcept = default;

    // Waits while the queue holds 64 items. False once the receiver is gone: nothing more
    // will be read, so the session should end.
    boost::asio::awaitable<bool> deliver(Result<Event> item);
    // The queue closes after the items delivered so far; the receiver then sees the end.
    boost::asio::awaitable<void> close();

  private:
    friend std::pair<EventSender, EventReceiver> make_event_queue(
        const boost::asio::any_io_executor& executor);
    explicit EventSender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<EventQueue> queue_;
};

// The runtime's end of the event queue. One consumer at a time; destroy it only while no
// `receive` is pending. Dropping it ends the session at its next delivery.
class EventReceiver {
  public:
    EventReceiver(EventReceiver&&) noexcept;
    EventReceiver& operator=(EventReceiver&&) noexcept;
    ~EventReceiver();

    // The next event or error, in arrival order; nullopt once the session has ended and every
    // item before has been taken. An error is always the last item.
    boost::asio::awaitable<std::optional<Result<Event>>> receive();

  private:
    friend std::pair<EventSender, EventReceiver> make_event_queue(
        const boost::asio::any_io_executor& executor);
    explicit EventReceiver(std::shared_ptr<EventQueue> queue);
    std::shared_ptr<EventQueue> queue_;
    bool ended_ = false;
};

// A bounded queue (64 items) for one stream. Both ends may be used from any thread.
std::pair<EventSender, EventReceiver> make_event_queue(
    const boost::asio::any_io_executor& executor);

// How long a session waits for a server that does not answer. A turn itself has no limit: a
// server that answers pings may think in silence as long as it needs.
struct Timeouts {
    // TCP, TLS and the WebSocket upgrade together.
    std::chrono::milliseconds handshake = std::chrono::seconds(30);
    // A server that answers no ping for this long is gone: the stream ends with "reading server
    // stream". Pings go out every half of it. A closing handshake (after the server broke the
    // protocol, or answering its close) does not hold up the stream's end: it goes on in the
    // background, and one the server leaves unfinished is given up within one such half.
    std::chrono::milliseconds unanswered = std::chrono::seconds(30);
};

// The producer end of one turn's outgoing queue. Copy it freely: the runtime task, the capture
// callback thread and the context task each hold one and may call it concurrently; one
// holder's messages keep their order. Every call returns at once and never fails: the queue is
// unbounded, and once the session has ended messages are silently discarded. The queue closes
// when the last copy is released; the session writes what is still queued and stops writing.
class Stream {
  public:
    // Starts the session on `executor` (the shared runtime; the session and its writer run on a
    // strand of it) and returns before any network activity. `address` is a ws:// or wss://
    // address with path and query; `token` travels as the second offered subprotocol.
    static Stream open(const boost::asio::any_io_executor& executor, std::string address,
                       std::string token, EventSender events, Timeouts timeouts = {});

    // Queues the context message (a JSON text from encode_context).
    void context(std::string json) const;
    // Queues the end-of-speech message.
    void end() const;
    // Queues one capture block as one binary message; the samples are moved, not copied.
    void audio(std::vector<std::int16_t> samples) const;

  private:
    class Producer;
    explicit Stream(std::shared_ptr<Producer> producer) : producer_(std::move(producer)) {}
    void send(Outgoing message) const;
    std::shared_ptr<Producer> producer_;
};

}  // namespace tavrel::link

/*
 * Joins the two ends of one turn to its session through two queues. What the turn sends passes
 * through one shared producer into the outgoing queue; what the session reports passes through a
 * bounded channel to the receiver, and an empty item marks the end. Both event ends share the
 * queue object, whose receiver_gone flag tells the sender that nobody reads any more.
 */
#include "link/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/queues.hpp"
#include "link/session.hpp"

namespace tavrel::link {
namespace {
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
}  // namespace

boost::asio::awaitable<bool> EventSender::deliver(Result<Event> item) {
    if (queue_->receiver_gone) co_return false;
    auto [ec] = co_await queue_->channel.async_send({}, std::move(item), as_result);
    // True means queued, not read: an item that the receiver's destructor throws away still counts
    // as delivered.
    co_return !ec;
}

boost::asio::awaitable<void> EventSender::close() {
    if (queue_->receiver_gone) co_return;
    // The end waits for room like any other item, so it cannot overtake them. Its result is
    // dropped: a receiver that has gone needs no end.
    co_await queue_->channel.async_send({}, std::nullopt, as_result);
}

EventReceiver::EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    // The temporary takes the old queue and shuts it down on return. Moving over queue_ directly
    // would drop it without setting the flag or releasing a waiting session.
    EventReceiver gone(std::move(*this));
    queue_ = std::move(other.queue_);
    ended_ = other.ended_;
    return *this;
}

EventReceiver::~EventReceiver() {
    // A moved-from receiver has no queue left to shut down.
    if (!queue_) return;
    // Set before the draining, since a session released by it may deliver again at once.
    queue_->receiver_gone = true;
    // Taking what is buffered releases a session that waits for room; it then sees the flag
    // (or the closed channel) at its next delivery. Closing alone would leave it waiting.
    while (queue_->channel.try_receive([](auto, auto) {})) {
    }
    queue_->channel.close();
}

boost::asio::awaitable<std::optional<Result<Event>>> EventReceiver::receive() {
    // Nothing follows the end item, so another wait on the channel might never finish.
    if (ended_) co_return std::nullopt;
    auto [ec, item] = co_await queue_->channel.async_receive(as_result);
    if (ec || !item) {
        ended_ = true;
        co_return std::nullopt;
    }
    co_return std::move(item);
}

std::pair<EventSender, EventReceiver> make_event_queue(
    const boost::asio::any_io_executor& executor) {
    auto queue = std::make_shared<EventQueue>(executor);
    return {EventSender(queue), EventReceiver(queue)};
}

// One set of producers: the queue closes when the last copy of the handle goes.
class Stream::Producer {
  public:
    explicit Producer(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
    // A second Producer on the same queue would finish it while the first still pushes.
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer() { queue_->finish(); }
    void push(Outgoing message) { queue_->push(std::move(message)); }

  private:
    std::shared_ptr<OutgoingQueue> queue_;
};

Stream Stream::open(const boost::asio::any_io_executor& executor, std::string address,
                    std::string token, EventSender events, Timeouts timeouts) {
    auto queue = std::make_shared<OutgoingQueue>(executor);
    // The session gets its own reference, so the queue outlives whichever side lets go first.
    start_session(executor, std::move(address), std::move(token), std::move(events), queue,
                  timeouts);
    return Stream(std::make_shared<Producer>(std::move(queue)));
}

void Stream::context(std::string json) const {
    send(Outgoing{Outgoing::Text{std::move(json)}});
}

void Stream::end() const {
    send(Outgoing{Outgoing::Text{std::string(end_message)}});
}

void Stream::audio(std::vector<std::int16_t> samples) const {
    send(Outgoing{Outgoing::Audio{std::move(samples)}});
}

void Stream::send(Outgoing message) const {
    producer_->push(std::move(message));
}

}  // namespace tavrel::link

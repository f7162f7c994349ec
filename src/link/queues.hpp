#pragma once

#include <atomic>
#include <limits>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "link/messages.hpp"
#include "util/error.hpp"

// The two queues of a stream, shared between the link's public ends and its session.
namespace tavrel::link {

template <class T>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// An empty optional marks the end of both queues: closing an Asio channel discards what is
// still buffered in it.
struct EventQueue {
    explicit EventQueue(const boost::asio::any_io_executor& executor) : channel(executor, 64) {}
    Channel<std::optional<Result<Event>>> channel;
    std::atomic<bool> receiver_gone = false;
};

struct OutgoingQueue {
    explicit OutgoingQueue(const boost::asio::any_io_executor& executor)
        : channel(executor, std::numeric_limits<std::size_t>::max()) {}

    // Never waits; discarded once the writer is gone.
    void push(Outgoing message) {
        channel.try_send(boost::system::error_code{}, std::move(message));
    }
    // The last producer is gone: the writer stops after what is queued.
    void finish() { channel.try_send(boost::system::error_code{}, std::nullopt); }
    // The writer is gone: wake it if it waits, refuse everything from now on.
    void shut() {
        channel.cancel();
        channel.close();
    }

    Channel<std::optional<Outgoing>> channel;
};

}  // namespace tavrel::link

#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "turn/turn.hpp"

namespace tavrel::runtime {

// One input for the runtime loop. Messages that belong to a stream carry its generation; the
// loop drops them once a newer stream has opened.
struct Msg {
    std::optional<std::uint64_t> gen;
    turn::Input input;
};

using MsgChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Msg)>;

inline constexpr std::size_t runtime_channel_capacity = 256;

// A new runtime channel: the bounded queue of Msg into the runtime loop.
std::shared_ptr<MsgChannel> make_runtime_channel(boost::asio::any_io_executor executor);

// A sending end of the runtime channel. Copies share one queue; safe from any thread.
class MsgSender {
  public:
    explicit MsgSender(std::shared_ptr<MsgChannel> channel) : channel_(std::move(channel)) {}

    // Without waiting, for the main thread: a full or closed queue drops the message (false).
    bool offer(Msg msg) const noexcept;
    // Waits for room, for tasks on the runtime. False when the queue has closed. Pass a named
    // Msg, never a temporary: GCC 12 destroys temporaries in a co_await expression twice.
    boost::asio::awaitable<bool> send(Msg msg) const;

  private:
    std::shared_ptr<MsgChannel> channel_;
};

}  // namespace tavrel::runtime

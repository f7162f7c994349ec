/*
 * Implements the bounded queue into the runtime loop, with one way to send that gives up when it
 * is full and one that waits.
 */
#include "runtime/msg.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::runtime {

std::shared_ptr<MsgChannel> make_runtime_channel(boost::asio::any_io_executor executor) {
    return std::make_shared<MsgChannel>(std::move(executor), runtime_channel_capacity);
}

bool MsgSender::offer(Msg msg) const noexcept {
    // The error code sent along must signal success, because the loop's run stops on an error.
    return channel_->try_send(boost::system::error_code{}, std::move(msg));
}

boost::asio::awaitable<bool> MsgSender::send(Msg msg) const {
    auto [ec] = co_await channel_->async_send(boost::system::error_code{}, std::move(msg),
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

}  // namespace tavrel::runtime

/*
 * Fills the bounded runtime channel and checks how its two ways in differ: offer fails at once
 * when there is no room, send waits for it, and closing the channel makes offer fail too.
 */
#include "runtime/msg.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::runtime {
namespace {

namespace asio = boost::asio;

TEST(RuntimeChannel, OfferDropsWhenFullWhileSendWaitsForRoom) {
    asio::io_context io;
    auto channel = make_runtime_channel(io.get_executor());
    const MsgSender sender(channel);
    for (std::size_t i = 0; i < runtime_channel_capacity; ++i) {
        ASSERT_TRUE(sender.offer(Msg{i, turn::input::PlaybackDone{}}));
    }
    EXPECT_FALSE(sender.offer(Msg{std::nullopt, turn::input::Key{}}));

    bool sent = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Msg msg{7, turn::input::Key{}};
            sent = co_await sender.send(std::move(msg));
        },
        asio::detached);
    // poll() runs what is ready and returns, so the spawned send starts, meets the full queue and
    // stays suspended.
    io.poll();
    EXPECT_FALSE(sent);  // still waiting: the queue is full

    std::vector<std::uint64_t> gens;
    // One receive frees one slot: it takes gen 0, the oldest, and the waiting send can then
    // finish.
    channel->async_receive([&](boost::system::error_code, Msg m) { gens.push_back(*m.gen); });
    io.poll();
    EXPECT_TRUE(sent);
    EXPECT_EQ(gens, std::vector<std::uint64_t>{0});

    channel->close();
    EXPECT_FALSE(sender.offer(Msg{std::nullopt, turn::input::Key{}}));
}

}  // namespace
}  // namespace tavrel::runtime

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "audio/capture.hpp"
#include "turn/mode.hpp"
#include "turn/turn.hpp"

namespace tavrel::runtime {

// What reaches the loop besides the turn engine's inputs: the results of work it started off
// the loop, and news it must decide on in one place.
namespace loop_input {

// The microphone the loop asked for with `request` runs. Dropping the last copy closes it on
// the capture's own worker, never on the thread that drops it.
struct CaptureOpened {
    std::uint64_t request;
    std::shared_ptr<audio::Capture> capture;
};

// The microphone of `request` could not start, or stopped for good; `message` is the error's
// outer message.
struct CaptureFailed {
    std::uint64_t request;
    std::string message;
};

// An update is installed. The loop shows the line `announce` gives, called once with whether
// it restarts at once (the vesk rests) or at its next rest.
struct UpdateReady {
    std::function<std::string(bool now)> announce;
};

// The mode has changed to `mode`. The loop announces it, and its events keep their order with
// every other line: "vesk:mode", an empty line, then `line`.
struct ModeChanged {
    turn::Mode mode;
    std::string line;
};

}  // namespace loop_input

using Input = std::variant<turn::Input, loop_input::CaptureOpened, loop_input::CaptureFailed,
                           loop_input::UpdateReady, loop_input::ModeChanged>;

// One input for the runtime loop. Messages that belong to a stream carry its generation; the
// loop drops them once a newer stream has opened.
struct Msg {
    std::optional<std::uint64_t> gen;
    Input input;
};

// The turn engine's input that `msg` carries, or null.
inline const turn::Input* turn_input(const Msg& msg) {
    return std::get_if<turn::Input>(&msg.input);
}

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
    // Where the channel's waiting senders run: the runtime's.
    boost::asio::any_io_executor executor() const { return channel_->get_executor(); }

  private:
    std::shared_ptr<MsgChannel> channel_;
};

}  // namespace tavrel::runtime

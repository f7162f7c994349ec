#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/context_task.hpp"
#include "runtime/events.hpp"
#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "typing/keyboard.hpp"

// The runtime loop: the one task that owns the turn, steps the turn engine and carries out its
// effects. It knows nothing of windows; the shell is reached through the hooks below.
namespace tavrel::runtime {

// What the application shell lends the loop.
struct Hooks {
    std::shared_ptr<EventSink> events;  // every page that may listen
    std::function<void()> show_signin;
    std::function<void()> restart;  // does not return
};

// The values the loop shares with the rest of the program.
struct Shared {
    std::shared_ptr<TokenStore> token;
    std::shared_ptr<ModeCell> mode;
};

struct Settings {
    std::string server;  // the link's base address, ws:// or wss://, as configured
    std::chrono::milliseconds line_time{8000};  // how long a line stays at rest
    typing::Keyboard keyboard = typing::libxdo();
    // Where the user is working; blocks on the desktop (context_task.hpp).
    SeamReader read_seam = [] { return seam::read(); };
};

// Starts the loop as a detached task on a strand of `executor`, which the streams' forwarders
// share; blocking work (reading the desktop, opening and closing the microphone) goes to
// `blocking`. The loop ends only when the channel is closed, which the program never does;
// whoever ends it drains the executor's context and `blocking` before destroying either, since
// work in flight in one holds objects of the other.
void start_loop(boost::asio::any_io_executor executor, boost::asio::thread_pool& blocking,
                Settings settings, Shared shared, Hooks hooks, std::shared_ptr<MsgChannel> channel);

}  // namespace tavrel::runtime

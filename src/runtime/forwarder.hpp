#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "link/stream.hpp"
#include "runtime/events.hpp"
#include "runtime/msg.hpp"

namespace tavrel::runtime {

// Starts the task that turns one stream's events into inputs stamped with its generation `gen`.
// Audio goes straight to the pages, without waiting for the loop.
void start_forwarder(boost::asio::any_io_executor executor, link::EventReceiver events,
                     MsgSender runtime, std::shared_ptr<EventSink> sink, std::uint64_t gen);

}  // namespace tavrel::runtime

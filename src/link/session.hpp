#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "link/queues.hpp"
#include "link/stream.hpp"

namespace tavrel::link {

// Starts the session and writer tasks of one stream on a strand of `executor`, detached.
void start_session(const boost::asio::any_io_executor& executor, std::string address,
                   std::string token, EventSender events, std::shared_ptr<OutgoingQueue> outgoing,
                   Timeouts timeouts);

}  // namespace tavrel::link

#pragma once

#include <boost/asio/thread_pool.hpp>

#include "link/stream.hpp"

namespace tavrel::runtime {

// Reads where the user is working and queues it on `stream` as the context message. Runs on the
// blocking pool: reading the desktop waits on the X server and on selection owners.
void start_context_task(boost::asio::thread_pool& blocking, link::Stream stream);

}  // namespace tavrel::runtime

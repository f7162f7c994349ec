#pragma once

#include <functional>

#include <boost/asio/thread_pool.hpp>

#include "link/stream.hpp"
#include "seam/seam.hpp"

namespace tavrel::runtime {

// Reads where the user is working, from the desktop the program runs on.
using SeamReader = std::function<seam::Seam()>;

// Reads where the user is working with `read` and queues it on `stream` as the context message.
// Runs on the blocking pool: reading the desktop waits on the display server and on selection
// owners.
void start_context_task(boost::asio::thread_pool& blocking, SeamReader read, link::Stream stream);

}  // namespace tavrel::runtime

#pragma once

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tavrel::app {

// The asynchronous runtime: a few threads for the loop, the links, timers and update runs, and
// a pool for work that blocks (reading the desktop).
struct Executors {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(io);
    boost::asio::thread_pool blocking{2};
    std::vector<std::thread> threads;

    Executors() {
        for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io.run(); });
    }
    // The process ends without stopping them: the runtime lives as long as the program.
    ~Executors() {
        for (auto& t : threads) t.detach();
    }
    Executors(const Executors&) = delete;
    Executors& operator=(const Executors&) = delete;
};

}  // namespace tavrel::app

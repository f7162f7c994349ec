#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "link/stream.hpp"

namespace tavrel::test {

// The shared runtime as the program runs it: one io_context, several threads.
class TestRuntime {
  public:
    TestRuntime() {
        for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~TestRuntime() { stop(); }

    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Stops every task where it is; what is left is destroyed with the io_context.
    void stop() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    // Runs `task` on the runtime and waits for its result, or nullopt after `timeout`; on a
    // timeout the runtime is stopped, so the task can no longer touch the caller's values.
    template <class T>
    std::optional<T> run(boost::asio::awaitable<T> task,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::promise<T> result;
        auto done = result.get_future();
        boost::asio::co_spawn(
            io_,
            [&result, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
                result.set_value(co_await std::move(task));
            },
            boost::asio::detached);
        if (done.wait_for(timeout) != std::future_status::ready) {
            stop();
            return std::nullopt;
        }
        return done.get();
    }

    // Every item until the queue closes.
    std::optional<std::vector<Result<link::Event>>> drain(
        link::EventReceiver& events, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return run(collect(events, SIZE_MAX), timeout);
    }
    // The next `count` items, fewer if the queue closes first.
    std::optional<std::vector<Result<link::Event>>> take(
        link::EventReceiver& events, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return run(collect(events, count), timeout);
    }

  private:
    static boost::asio::awaitable<std::vector<Result<link::Event>>> collect(
        link::EventReceiver& events, std::size_t count) {
        std::vector<Result<link::Event>> items;
        while (items.size() < count) {
            auto item = co_await events.receive();
            if (!item) break;
            items.push_back(std::move(*item));
        }
        co_return items;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
        io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace tavrel::test

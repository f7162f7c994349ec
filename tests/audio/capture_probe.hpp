#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "audio/capture.hpp"

// What a test sees of a capture: its blocks, its log lines and the process's threads.
namespace tavrel::audio::test {

// Collects every block handed to its callbacks; `wait_for_samples` waits a bounded time.
class Blocks {
  public:
    Callback callback();
    // True once `count` samples have arrived, false after `timeout`.
    bool wait_for_samples(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::int16_t> samples() const;
    std::size_t calls() const;

  private:
    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable arrived_;
    std::vector<std::int16_t> samples_;
    std::size_t calls_ = 0;
};

// The microphone's log lines while it lives (messages only).
class LogLines {
  public:
    LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    ~LogLines();
    std::vector<std::string> lines() const;
    // True once a line starting with `prefix` was logged, false after `timeout`.
    bool wait_for(const std::string& prefix,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// Threads of this process, once the count has held still for 10 ms (at most 1 s). A joined
// thread leaves the kernel's list a moment after the join returns.
std::size_t settled_thread_count();
// True once the process is down to `count` threads or fewer, false after `timeout`.
bool thread_count_returns_to(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace tavrel::audio::test

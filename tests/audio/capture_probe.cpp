/*
 * Lets audio tests wait for what happens on other threads instead of sleeping for a fixed time.
 * Blocks gathers samples through a callback and LogLines gathers the microphone log through a
 * sink; both store under a mutex and then notify, so a waiter checks its condition again after
 * each arrival. The thread counters poll the process's task list, to show whether threads have
 * ended.
 */
#include "audio/capture_probe.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "util/log.hpp"

namespace tavrel::audio::test {

using namespace std::chrono_literals;

// The callback captures `this`, so the object must outlive whatever calls it.
Callback Blocks::callback() {
    return [this](Block block) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), block.begin(), block.end());
        ++calls_;
        arrived_.notify_all();
    };
}

// `count` is the total since construction, not new samples: with 480 already stored, waiting for
// 480 returns at once.
bool Blocks::wait_for_samples(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

std::vector<std::int16_t> Blocks::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t Blocks::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

class LogLines::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return logged_.wait_for(lock, timeout, [&] {
            return std::ranges::any_of(lines_,
                                       [&](const std::string& l) { return l.starts_with(prefix); });
        });
    }

  protected:
    // Called with the base's mutex held; that is the one the waits use.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.begin(), msg.payload.end());
        logged_.notify_all();
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
    std::condition_variable_any logged_;
};

LogLines::LogLines() : sink_(std::make_shared<Sink>()) {
    log::microphone().sinks().push_back(sink_);
}

LogLines::~LogLines() {
    // Removes just this object's sink, by pointer, and leaves the logger's others in place.
    std::erase(log::microphone().sinks(), sink_);
}

std::vector<std::string> LogLines::lines() const {
    return sink_->lines();
}

bool LogLines::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
    return sink_->wait_for(prefix, timeout);
}

namespace {

std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace

// Returns once the count has held for 10 ms, or after one second with the latest count. Each
// change restarts the 10 ms.
std::size_t settled_thread_count() {
    // ThreadSanitizer starts a thread of its own with the first one the process creates: let that
    // happen before anything is counted.
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    std::size_t count = thread_count();
    for (auto still_since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() < still_since + 10ms &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
        if (const std::size_t now = thread_count(); now != count) {
            count = now;
            still_since = std::chrono::steady_clock::now();
        }
    }
    return count;
}

bool thread_count_returns_to(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Fewer threads than `count` also passes, since only extra ones matter.
    while (thread_count() > count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace tavrel::audio::test

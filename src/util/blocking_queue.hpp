#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tavrel {

// An unbounded first-in first-out queue between threads: pushing never blocks, popping waits.
// Once closed it refuses new items, and pop returns nothing after the last queued one.
template <class T>
class BlockingQueue {
  public:
    // False when the queue is closed; the item is dropped then.
    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards items_ and closed_
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace tavrel

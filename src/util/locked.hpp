#pragma once

#include <mutex>

namespace tavrel {

// A value shared between threads behind its own mutex, only ever copied in or out, so the lock is
// never held across a call, a wait or a callback.
template <class T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `change(value&)` under the lock and returns what it returns. `change` must only compute:
    // no calls out, no waits.
    template <class F>
    auto update(F change) {
        std::lock_guard lock(mutex_);
        return change(value_);
    }

  private:
    mutable std::mutex mutex_;  // guards value_ only
    T value_{};
};

}  // namespace tavrel
